/* A site collector written with libmodbus, the peer of `collect`: a thread
 * a device at 127.0.0.1:PORT..PORT+DEVICES-1, each reading REQUESTS blocks of
 * REGISTERS holding registers (from address 1 on) every PERIOD_MS on its own
 * grid (a slot that passed while a cycle ran is skipped) for SECONDS. Each
 * cycle becomes one line as a collector writes it, "TIME,dN,p0=VALUE V,...",
 * the registers read as big-endian f32 points, written whole to stdout under
 * a lock. Last a line "cycles N failed N".
 * usage: site_peer PORT DEVICES SECONDS PERIOD_MS REQUESTS REGISTERS */
#include <errno.h>
#include <modbus.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

static int g_port, g_seconds, g_period, g_requests, g_registers;
static pthread_mutex_t g_out = PTHREAD_MUTEX_INITIALIZER;
static long g_cycles, g_failed;

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void sleep_until(long long ns) {
  struct timespec t = {(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL) == EINTR) {
  }
}

static size_t stamp(char *out, size_t size) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  size_t n = strftime(out, size, "%Y-%m-%dT%H:%M:%S", &tm);
  return n + (size_t)snprintf(out + n, size - n, ".%03ld", (long)(tv.tv_usec / 1000));
}

static void *device(void *arg) {
  const int index = (int)(long)arg;
  modbus_t *ctx = modbus_new_tcp("127.0.0.1", g_port + index);
  if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
    fprintf(stderr, "device %d: cannot connect: %s\n", index, modbus_strerror(errno));
    return NULL;
  }
  const int total = g_requests * g_registers;
  uint16_t *regs = calloc((size_t)total, sizeof *regs);
  char *line = malloc((size_t)total * 16 + 64);
  const long long period = (long long)g_period * 1000000LL;
  const long long start = now_ns(), end = start + (long long)g_seconds * 1000000000LL;
  long cycles = 0, failed = 0;
  for (long long due = start; due < end;) {
    sleep_until(due);
    int ok = 1;
    for (int r = 0; r < g_requests; ++r)
      if (modbus_read_registers(ctx, 1 + r * g_registers, g_registers,
                                regs + r * g_registers) != g_registers)
        ok = 0;
    ++cycles;
    if (!ok) {
      ++failed;
    } else {
      size_t n = stamp(line, 64);
      n += (size_t)sprintf(line + n, ",d%d", index);
      for (int p = 0; p + 1 < total; p += 2)
        n += (size_t)sprintf(line + n, ",p%d=%g V", p / 2, modbus_get_float_abcd(regs + p));
      line[n++] = '\n';
      pthread_mutex_lock(&g_out);
      fwrite(line, 1, n, stdout);
      fflush(stdout);
      pthread_mutex_unlock(&g_out);
    }
    const long long now = now_ns();
    due += period;
    if (now > due) due += (now - due) / period * period + period;
  }
  pthread_mutex_lock(&g_out);
  g_cycles += cycles;
  g_failed += failed;
  pthread_mutex_unlock(&g_out);
  free(line);
  free(regs);
  modbus_close(ctx);
  modbus_free(ctx);
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: %s PORT DEVICES SECONDS PERIOD_MS REQUESTS REGISTERS\n", argv[0]);
    return 2;
  }
  g_port = atoi(argv[1]);
  const int devices = atoi(argv[2]);
  g_seconds = atoi(argv[3]);
  g_period = atoi(argv[4]);
  g_requests = atoi(argv[5]);
  g_registers = atoi(argv[6]);
  if (devices < 1 || g_seconds < 1 || g_period < 1 || g_requests < 1 || g_registers < 2 ||
      g_registers > 125)
    return 2;
  pthread_t *threads = calloc((size_t)devices, sizeof *threads);
  for (int i = 0; i < devices; ++i) pthread_create(&threads[i], NULL, device, (void *)(long)i);
  for (int i = 0; i < devices; ++i) pthread_join(threads[i], NULL);
  printf("cycles %ld failed %ld\n", g_cycles, g_failed);
  free(threads);
  return 0;
}
