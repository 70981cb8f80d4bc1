/* A libmodbus RTU master for the end-to-end tests: against the unit on the
 * device it writes coil 30 on with function 5 and holding register 21 with
 * function 6, then asks for the server id (function 17), one line each:
 *   coil ok|error TEXT
 *   register ok|error TEXT
 *   id HEX...|error TEXT
 * usage: rtu_client DEVICE BAUD UNIT VALUE */
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>

static void report(const char *what, int rc) {
  if (rc < 0) {
    printf("%s error %s\n", what, modbus_strerror(errno));
  } else {
    printf("%s ok\n", what);
  }
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s DEVICE BAUD UNIT VALUE\n", argv[0]);
    return 2;
  }
  modbus_t *ctx = modbus_new_rtu(argv[1], atoi(argv[2]), 'N', 8, 1);
  if (!ctx || modbus_set_slave(ctx, atoi(argv[3])) != 0 || modbus_connect(ctx) != 0) {
    fprintf(stderr, "cannot open %s: %s\n", argv[1], modbus_strerror(errno));
    return 1;
  }
  modbus_set_response_timeout(ctx, 3, 0);
  report("coil", modbus_write_bit(ctx, 30, 1));
  report("register", modbus_write_register(ctx, 21, atoi(argv[4])));
  uint8_t id[MODBUS_MAX_PDU_LENGTH];
  int n = modbus_report_slave_id(ctx, sizeof id, id);
  if (n < 0) {
    printf("id error %s\n", modbus_strerror(errno));
  } else {
    printf("id");
    for (int i = 0; i < n; ++i) printf(" %02X", id[i]);
    printf("\n");
  }
  modbus_close(ctx);
  modbus_free(ctx);
  return 0;
}
