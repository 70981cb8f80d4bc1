/* A libmodbus client loop for the points benchmark: READS reads of COUNT
 * coils or holding registers from address 1 of UNIT, as fast as libmodbus
 * goes, over TCP to 127.0.0.1:PORT or over an RTU line (8N1). Prints the
 * seconds the loop took and how many reads failed.
 * usage: points_client tcp PORT UNIT coil|hreg COUNT READS
 *        points_client rtu DEVICE BAUD UNIT coil|hreg COUNT READS */
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
  modbus_t *ctx = NULL;
  int at = 0;
  if (argc == 7 && strcmp(argv[1], "tcp") == 0) {
    ctx = modbus_new_tcp("127.0.0.1", atoi(argv[2]));
    at = 3;
  } else if (argc == 8 && strcmp(argv[1], "rtu") == 0) {
    ctx = modbus_new_rtu(argv[2], atoi(argv[3]), 'N', 8, 1);
    at = 4;
  } else {
    fprintf(stderr, "usage: %s tcp PORT UNIT coil|hreg COUNT READS\n"
                    "       %s rtu DEVICE BAUD UNIT coil|hreg COUNT READS\n", argv[0], argv[0]);
    return 2;
  }
  const int coils = strcmp(argv[at + 1], "coil") == 0;
  const int count = atoi(argv[at + 2]), reads = atoi(argv[at + 3]);
  if (count < 1 || count > 125 || reads < 1) return 2;
  if (!ctx || modbus_set_slave(ctx, atoi(argv[at])) != 0 || modbus_connect(ctx) != 0) {
    fprintf(stderr, "cannot connect: %s\n", modbus_strerror(errno));
    return 1;
  }
  modbus_set_response_timeout(ctx, 2, 0);
  uint16_t registers[125];
  uint8_t bits[125];
  int failed = 0;
  double start = now();
  for (int i = 0; i < reads; ++i) {
    int rc = coils ? modbus_read_bits(ctx, 1, count, bits)
                   : modbus_read_registers(ctx, 1, count, registers);
    if (rc != count) ++failed;
  }
  printf("%.6f %d\n", now() - start, failed);
  modbus_close(ctx);
  modbus_free(ctx);
  return 0;
}
