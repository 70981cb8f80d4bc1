/* A libmodbus master that sends hand-made requests for the end-to-end tests:
 * each line on standard input is one request in hexadecimal, the unit id
 * first, then the PDU ("11 03 01 60 00 02"); libmodbus adds its own framing
 * (the MBAP header over TCP, the CRC on an RTU line) with
 * modbus_send_raw_request and reads the answer with
 * modbus_receive_confirmation. One answer line each: the unit id and the PDU
 * of the answer in hexadecimal, "none" when nothing came in time (a request
 * to unit 0 on a line is a broadcast, which gets no answer), or
 * "error: TEXT".
 *
 *   raw_client tcp PORT          connects to 127.0.0.1:PORT
 *   raw_client rtu DEVICE BAUD   opens the line, 8N1
 * Prints "ready" once it is connected; ends when its input closes. */
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int parse_hex(const char *line, uint8_t *out, int max) {
  int n = 0;
  while (*line && n < max) {
    while (*line == ' ' || *line == '\t' || *line == '\r' || *line == '\n') ++line;
    if (!*line) break;
    char *end;
    long v = strtol(line, &end, 16);
    if (end == line || v < 0 || v > 255) return -1;
    out[n++] = (uint8_t)v;
    line = end;
  }
  return n;
}

int main(int argc, char **argv) {
  modbus_t *ctx = NULL;
  int tcp = argc == 3 && strcmp(argv[1], "tcp") == 0;
  if (tcp) {
    ctx = modbus_new_tcp("127.0.0.1", atoi(argv[2]));
  } else if (argc == 4 && strcmp(argv[1], "rtu") == 0) {
    ctx = modbus_new_rtu(argv[2], atoi(argv[3]), 'N', 8, 1);
  } else {
    fprintf(stderr, "usage: %s tcp PORT | rtu DEVICE BAUD\n", argv[0]);
    return 2;
  }
  if (!ctx || modbus_connect(ctx) != 0) {
    fprintf(stderr, "cannot connect: %s\n", modbus_strerror(errno));
    return 1;
  }
  modbus_set_response_timeout(ctx, 2, 0);
  printf("ready\n");
  fflush(stdout);
  const int header = modbus_get_header_length(ctx);
  const int checksum = tcp ? 0 : 2;
  char line[2048];
  while (fgets(line, sizeof line, stdin)) {
    uint8_t request[MODBUS_MAX_PDU_LENGTH + 1];
    int n = parse_hex(line, request, (int)sizeof request);
    if (n < 2) {
      printf("error: bad request line\n");
      fflush(stdout);
      continue;
    }
    modbus_set_slave(ctx, request[0]);
    uint8_t answer[MODBUS_MAX_ADU_LENGTH];
    int rc = modbus_send_raw_request(ctx, request, n);
    if (rc >= 0) rc = modbus_receive_confirmation(ctx, answer);
    if (rc < 0 && errno == ETIMEDOUT) {
      printf("none\n");
      modbus_flush(ctx);
    } else if (rc < 0) {
      printf("error: %s\n", modbus_strerror(errno));
      modbus_flush(ctx);
    } else {
      for (int i = header - 1; i < rc - checksum; ++i)
        printf("%s%02X", i > header - 1 ? " " : "", answer[i]);
      printf("\n");
    }
    fflush(stdout);
  }
  modbus_close(ctx);
  modbus_free(ctx);
  return 0;
}
