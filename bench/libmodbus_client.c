/* A libmodbus RTU client loop for the fast timing benchmark: READS reads of
 * COUNT holding registers from address 1 of UNIT, as fast as libmodbus goes.
 * With PAUSE_US, the loop sleeps that long after each reply, as a master
 * keeping the 3.5 quiet characters of RTU does.
 * Prints the seconds the loop took and how many reads failed.
 * usage: libmodbus_client DEVICE BAUD UNIT COUNT READS [PAUSE_US] */
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
  if (argc != 6 && argc != 7) {
    fprintf(stderr, "usage: %s DEVICE BAUD UNIT COUNT READS [PAUSE_US]\n", argv[0]);
    return 2;
  }
  int count = atoi(argv[4]), reads = atoi(argv[5]);
  int pause = argc == 7 ? atoi(argv[6]) : 0;
  if (count < 1 || count > 125 || reads < 1 || pause < 0) return 2;
  modbus_t *ctx = modbus_new_rtu(argv[1], atoi(argv[2]), 'N', 8, 1);
  if (!ctx || modbus_set_slave(ctx, atoi(argv[3])) != 0 || modbus_connect(ctx) != 0) {
    fprintf(stderr, "cannot open %s: %s\n", argv[1], modbus_strerror(errno));
    return 1;
  }
  uint16_t registers[125];
  int failed = 0;
  double start = now();
  for (int i = 0; i < reads; ++i) {
    if (modbus_read_registers(ctx, 1, count, registers) != count) ++failed;
    if (pause > 0) usleep((useconds_t)pause);
  }
  printf("%.6f %d\n", now() - start, failed);
  modbus_close(ctx);
  modbus_free(ctx);
  return 0;
}
