/* A libmodbus master for the end-to-end tests of the simulated devices and
 * for their benchmark, on 127.0.0.1 or a serial line, 8N1.
 *
 *   sim_client tcp PORT TIMEOUT_MS     connects to 127.0.0.1:PORT
 *   sim_client rtu DEVICE BAUD TIMEOUT_MS
 *     prints "ready", then one answer line for each line on standard input:
 *     read UNIT TYPE ADDR N   (TYPE hreg ireg coil dinp) "ok V..." or
 *                             "error KIND" (KIND: timeout, crc, exception N,
 *                             or the library's text)
 *     write UNIT ADDR V       function 6; "ok" or "error KIND"
 *     stats COUNT UNIT ADDR N COUNT reads of hreg: "ok A timeout B crc C busy D
 *                             other E" and the round trips of the reads that
 *                             were answered (exceptions included) in us:
 *                             " min X median Y max Z"
 *   sim_client fleet FIRSTPORT COUNT ROUNDS UNIT ADDR N TIMEOUT_MS
 *     a thread a port, FIRSTPORT to FIRSTPORT + COUNT - 1, each connected at
 *     once and then reading hreg ADDR..ADDR+N-1 ROUNDS times; prints
 *     "ok A failed B seconds S", then a line per port: its first read's first
 *     value ("PORT V").
 *   sim_client load FIRSTPORT COUNT SECONDS UNIT REQUESTS N
 *     a thread a port, each reading REQUESTS requests of N registers once a
 *     second (the reads of a collector's cycle) for SECONDS; prints
 *     "ok A failed B".
 * Ends when its input closes. */
#include <errno.h>
#include <modbus.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static void set_timeout(modbus_t *ctx, int ms) {
  modbus_set_response_timeout(ctx, ms / 1000, (ms % 1000) * 1000);
}

/* The kind of the last failure, as the tests count them. */
static void kind_of(int error, char *out, size_t size) {
  if (error == ETIMEDOUT)
    snprintf(out, size, "timeout");
  else if (error == EMBBADCRC)
    snprintf(out, size, "crc");
  else if (error > MODBUS_ENOBASE && error < MODBUS_ENOBASE + 256)
    snprintf(out, size, "exception %d", error - MODBUS_ENOBASE);
  else
    snprintf(out, size, "%s", modbus_strerror(error));
}

static int read_any(modbus_t *ctx, const char *type, int addr, int n, uint16_t *regs,
                    uint8_t *bits) {
  if (strcmp(type, "hreg") == 0) return modbus_read_registers(ctx, addr, n, regs);
  if (strcmp(type, "ireg") == 0) return modbus_read_input_registers(ctx, addr, n, regs);
  if (strcmp(type, "coil") == 0) return modbus_read_bits(ctx, addr, n, bits);
  return modbus_read_input_bits(ctx, addr, n, bits);
}

static int compare(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

static void stats(modbus_t *ctx, int count, int addr, int n) {
  int ok = 0, timeout = 0, crc = 0, busy = 0, other = 0, answered = 0;
  double *trips = calloc((size_t)count, sizeof *trips);
  uint16_t regs[125];
  for (int i = 0; i < count; ++i) {
    double start = now_us();
    int rc = modbus_read_registers(ctx, addr, n, regs);
    double trip = now_us() - start;
    if (rc == n) {
      ++ok;
      trips[answered++] = trip;
    } else if (errno == ETIMEDOUT) {
      ++timeout;
      modbus_flush(ctx);
    } else if (errno == EMBBADCRC) {
      ++crc;
      modbus_flush(ctx);
    } else if (errno == EMBXSBUSY) {
      ++busy;
      trips[answered++] = trip;
    } else {
      ++other;
      modbus_flush(ctx);
    }
  }
  qsort(trips, (size_t)answered, sizeof *trips, compare);
  printf("ok %d timeout %d crc %d busy %d other %d", ok, timeout, crc, busy, other);
  if (answered > 0)
    printf(" min %.0f median %.0f max %.0f", trips[0], trips[answered / 2], trips[answered - 1]);
  printf("\n");
  free(trips);
}

struct job {
  int port, rounds, unit, addr, n, timeout_ms, seconds, requests;
  int ok, failed, first;
};

static modbus_t *connected(struct job *j) {
  modbus_t *ctx = modbus_new_tcp("127.0.0.1", j->port);
  if (ctx == NULL) return NULL;
  set_timeout(ctx, j->timeout_ms);
  modbus_set_slave(ctx, j->unit);
  if (modbus_connect(ctx) != 0) {
    modbus_free(ctx);
    return NULL;
  }
  return ctx;
}

static void *fleet_job(void *arg) {
  struct job *j = arg;
  modbus_t *ctx = connected(j);
  if (ctx == NULL) {
    j->failed = j->rounds;
    return NULL;
  }
  uint16_t regs[125];
  for (int r = 0; r < j->rounds; ++r) {
    if (modbus_read_registers(ctx, j->addr, j->n, regs) == j->n) {
      if (j->ok++ == 0) j->first = regs[0];
    } else {
      ++j->failed;
      modbus_flush(ctx);
    }
  }
  modbus_close(ctx);
  modbus_free(ctx);
  return NULL;
}

/* REQUESTS reads a second, one cycle after the other, for SECONDS. */
static void *load_job(void *arg) {
  struct job *j = arg;
  modbus_t *ctx = connected(j);
  if (ctx == NULL) {
    j->failed = 1;
    return NULL;
  }
  uint16_t regs[125];
  double start = now_us();
  for (int cycle = 0; cycle < j->seconds; ++cycle) {
    for (int k = 0; k < j->requests; ++k) {
      if (modbus_read_registers(ctx, 1 + k * j->n, j->n, regs) == j->n)
        ++j->ok;
      else
        ++j->failed;
    }
    double next = start + (cycle + 1) * 1e6, wait = next - now_us();
    if (wait > 0) {
      struct timespec t = {(time_t)(wait / 1e6), (long)((long long)wait % 1000000) * 1000};
      nanosleep(&t, NULL);
    }
  }
  modbus_close(ctx);
  modbus_free(ctx);
  return NULL;
}

static int run_jobs(int argc, char **argv, int load) {
  if (argc != (load ? 8 : 9)) return 2;
  int first = atoi(argv[2]), count = atoi(argv[3]);
  struct job *jobs = calloc((size_t)count, sizeof *jobs);
  pthread_t *threads = calloc((size_t)count, sizeof *threads);
  for (int i = 0; i < count; ++i) {
    struct job *j = &jobs[i];
    j->port = first + i;
    j->unit = atoi(argv[5]);
    if (load) {
      j->seconds = atoi(argv[4]);
      j->requests = atoi(argv[6]);
      j->n = atoi(argv[7]);
      j->timeout_ms = 2000;
    } else {
      j->rounds = atoi(argv[4]);
      j->addr = atoi(argv[6]);
      j->n = atoi(argv[7]);
      j->timeout_ms = atoi(argv[8]);
    }
    pthread_create(&threads[i], NULL, load ? load_job : fleet_job, j);
  }
  double start = now_us();
  int ok = 0, failed = 0;
  for (int i = 0; i < count; ++i) {
    pthread_join(threads[i], NULL);
    ok += jobs[i].ok;
    failed += jobs[i].failed;
  }
  if (load) {
    printf("ok %d failed %d\n", ok, failed);
  } else {
    printf("ok %d failed %d seconds %.3f\n", ok, failed, (now_us() - start) / 1e6);
    for (int i = 0; i < count; ++i) printf("%d %d\n", jobs[i].port, jobs[i].first);
  }
  fflush(stdout);
  free(jobs);
  free(threads);
  return 0;
}

int main(int argc, char **argv) {
  if (argc >= 2 && strcmp(argv[1], "fleet") == 0) return run_jobs(argc, argv, 0);
  if (argc >= 2 && strcmp(argv[1], "load") == 0) return run_jobs(argc, argv, 1);
  modbus_t *ctx = NULL;
  int timeout_ms = 1000;
  if (argc == 4 && strcmp(argv[1], "tcp") == 0) {
    ctx = modbus_new_tcp("127.0.0.1", atoi(argv[2]));
    timeout_ms = atoi(argv[3]);
  } else if (argc == 5 && strcmp(argv[1], "rtu") == 0) {
    ctx = modbus_new_rtu(argv[2], atoi(argv[3]), 'N', 8, 1);
    timeout_ms = atoi(argv[4]);
  } else {
    fprintf(stderr, "usage: see the top of sim_client.c\n");
    return 2;
  }
  if (ctx == NULL || modbus_connect(ctx) != 0) {
    fprintf(stderr, "cannot connect: %s\n", modbus_strerror(errno));
    return 1;
  }
  set_timeout(ctx, timeout_ms);
  printf("ready\n");
  fflush(stdout);
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    char type[8];
    int unit, addr, n, count, value;
    char kind[64];
    if (sscanf(line, "read %d %7s %d %d", &unit, type, &addr, &n) == 4 && n >= 1 && n <= 125) {
      uint16_t regs[125];
      uint8_t bits[125];
      modbus_set_slave(ctx, unit);
      int rc = read_any(ctx, type, addr, n, regs, bits);
      if (rc != n) {
        kind_of(errno, kind, sizeof kind);
        printf("error %s\n", kind);
        modbus_flush(ctx);
      } else {
        printf("ok");
        int words = strcmp(type, "hreg") == 0 || strcmp(type, "ireg") == 0;
        for (int i = 0; i < n; ++i) printf(" %d", words ? regs[i] : bits[i]);
        printf("\n");
      }
    } else if (sscanf(line, "write %d %d %d", &unit, &addr, &value) == 3) {
      modbus_set_slave(ctx, unit);
      if (modbus_write_register(ctx, addr, (uint16_t)value) == 1) {
        printf("ok\n");
      } else {
        kind_of(errno, kind, sizeof kind);
        printf("error %s\n", kind);
        modbus_flush(ctx);
      }
    } else if (sscanf(line, "stats %d %d %d %d", &count, &unit, &addr, &n) == 4 && count > 0 &&
               n >= 1 && n <= 125) {
      modbus_set_slave(ctx, unit);
      stats(ctx, count, addr, n);
    } else {
      printf("error bad line\n");
    }
    fflush(stdout);
  }
  modbus_close(ctx);
  modbus_free(ctx);
  return 0;
}
