/* An RTU slave for the end-to-end tests, built on libmodbus. The serial side
 * is answered by libmodbus from a mapping of 10000 cells per type (address n
 * is cell n); the test drives the slave through lines on standard input:
 *   set TYPE ADDR V...   store values (TYPE dinp, coil, ireg or hreg)
 *   get TYPE ADDR N      print N values
 *   mode normal|silent|foreign|badcrc|except N
 *                        how the following requests are answered: foreign
 *                        answers as unit id + 1, badcrc spoils the CRC of
 *                        register read replies, except answers exception N
 *   requests             print how many requests addressed to this unit came
 * Each command is answered by one line. "ready" is printed once the device
 * is open. The slave ends when its input closes or the line hangs up. */
#include <errno.h>
#include <modbus.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "peer_cells.h"

static char mode[16] = "normal";
static int exception_code;
static int requests;

static void command(char *line) {
  char *words[260];
  int n = split_words(line, words, 260);
  if (n == 0 || cell_command(words, n)) return;
  if (strcmp(words[0], "mode") == 0 && n >= 2) {
    snprintf(mode, sizeof mode, "%s", words[1]);
    exception_code = n >= 3 ? atoi(words[2]) : 0;
    printf("ok\n");
  } else if (strcmp(words[0], "requests") == 0) {
    printf("%d\n", requests);
  } else {
    printf("?\n");
  }
  fflush(stdout);
}

/* A register read answered by hand, with its CRC bytes inverted. */
static void reply_bad_crc(modbus_t *ctx, const uint8_t *req, int fd) {
  uint8_t out[260];
  int fc = req[1], addr = req[2] << 8 | req[3], count = req[4] << 8 | req[5], len = 0;
  out[len++] = req[0];
  out[len++] = (uint8_t)fc;
  out[len++] = (uint8_t)(2 * count);
  for (int i = 0; i < count; ++i) {
    int v = cell_get(fc == 4 ? 2 : 3, addr + i);
    out[len++] = (uint8_t)(v >> 8);
    out[len++] = (uint8_t)v;
  }
  /* CRC-16/MODBUS, then spoiled */
  uint16_t crc = 0xFFFF;
  for (int i = 0; i < len; ++i) {
    crc ^= out[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  crc ^= 0xFFFF;
  out[len++] = (uint8_t)crc;
  out[len++] = (uint8_t)(crc >> 8);
  (void)ctx;
  if (write(fd, out, (size_t)len) != len) perror("write");
}

int main(int argc, char **argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: %s DEVICE UNIT BAUD PARITY DATABITS STOPBITS\n", argv[0]);
    return 2;
  }
  int unit = atoi(argv[2]);
  modbus_t *ctx = modbus_new_rtu(argv[1], atoi(argv[3]), argv[4][0], atoi(argv[5]), atoi(argv[6]));
  if (!ctx || modbus_set_slave(ctx, unit) != 0 || modbus_connect(ctx) != 0) {
    fprintf(stderr, "cannot open %s: %s\n", argv[1], modbus_strerror(errno));
    return 1;
  }
  map = modbus_mapping_new(10000, 10000, 10000, 10000);
  printf("ready\n");
  fflush(stdout);

  char line[4096];
  size_t used = 0;
  uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
  for (;;) {
    int fd = modbus_get_socket(ctx);
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents && !stdin_lines(line, sizeof line, &used, command)) break;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;
    if (fds[0].revents & POLLIN) {
      int rc = modbus_receive(ctx, req);
      if (rc <= 0) continue;
      ++requests;
      if (strcmp(mode, "silent") == 0) continue;
      if (strcmp(mode, "except") == 0) {
        modbus_reply_exception(ctx, req, (unsigned)exception_code);
      } else if (strcmp(mode, "badcrc") == 0 && (req[1] == 3 || req[1] == 4)) {
        reply_bad_crc(ctx, req, fd);
      } else {
        if (strcmp(mode, "foreign") == 0) req[0] = (uint8_t)(unit + 1);
        modbus_reply(ctx, req, rc, map);
      }
    }
  }
  modbus_mapping_free(map);
  modbus_close(ctx);
  modbus_free(ctx);
  return 0;
}
