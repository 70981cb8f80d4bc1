/* A libmodbus TCP client polling one holding register of 127.0.0.1:PORT
 * READS times, sleeping PERIOD_MS after each reply (the plain usleep loop a
 * polling program is often written as). Like any poller that shows its
 * polls as they come, it writes a line per read (time and value) and flushes
 * it. Last it prints the seconds from the first read to the last, the CPU
 * seconds of the process and the failed reads.
 * usage: libmodbus_poll PORT PERIOD_MS READS */
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s PORT PERIOD_MS READS\n", argv[0]);
    return 2;
  }
  int period = atoi(argv[2]), reads = atoi(argv[3]);
  if (period < 0 || reads < 2) return 2;
  modbus_t *ctx = modbus_new_tcp("127.0.0.1", atoi(argv[1]));
  if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
    fprintf(stderr, "cannot connect: %s\n", modbus_strerror(errno));
    return 1;
  }
  uint16_t value;
  int failed = 0;
  double first = 0, last = 0;
  for (int i = 0; i < reads; ++i) {
    last = now();
    if (i == 0) first = last;
    if (modbus_read_registers(ctx, 1, 1, &value) != 1) {
      ++failed;
    } else {
      printf("%.3f,%u\n", last, value);
      fflush(stdout);
    }
    if (i + 1 < reads) usleep((useconds_t)period * 1000);
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  double cpu = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec * 1e-6 +
               (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec * 1e-6;
  printf("%.6f %.6f %d\n", last - first, cpu, failed);
  fflush(stdout);
  modbus_close(ctx);
  modbus_free(ctx);
  return 0;
}
