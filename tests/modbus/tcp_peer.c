/* A Modbus TCP server or client for the end-to-end tests and the benchmark,
 * built on libmodbus, on 127.0.0.1 only.
 *
 *   tcp_peer server PORT   serves every client that connects (PORT 0: a free
 *                          port), answering every unit id from the cells of
 *                          peer_cells.h; prints "ready PORT" once it listens;
 *                          takes set/get on standard input, and
 *     hole TYPE FIRST LAST  cells the device does not have: a read that
 *                          reaches any of them gets exception 2
 *     fill TYPE FIRST LAST  those cells are there again
 *     served               prints how many requests it has answered
 *   tcp_peer client PORT UNIT
 *                          connects and prints "ready"; then, one answer line
 *                          each:
 *     read TYPE ADDR N     the N values, or "error: TEXT"
 *     write TYPE ADDR V... (coil or hreg) "ok" or "error: TEXT"
 *     loop SECONDS         reads hreg 1 as fast as it can for SECONDS;
 *                          prints "READS FAILED ELAPSED_SECONDS"
 *     rtt N [COUNT]        N reads of COUNT (default 1) registers from hreg 1;
 *                          prints the microseconds per read
 *     batch ROUNDS TYPE ADDR N [TYPE ADDR N ...]
 *                          sends the reads in turn, ROUNDS times; prints
 *                          "READS FAILED ELAPSED_SECONDS"
 * Either ends when its input closes. */
#include <arpa/inet.h>
#include <errno.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "peer_cells.h"

#define MAX_CLIENTS 256

static modbus_t *ctx;
static uint8_t holes[4][10000];
static long served;

/* Exception 2 for a read (functions 1 to 4) that reaches a hole. */
static int reaches_hole(const uint8_t *query, int length) {
  int h = modbus_get_header_length(ctx);
  if (length < h + 5) return 0;
  static const int type_of[] = {-1, 1, 0, 3, 2};
  int function = query[h];
  if (function < 1 || function > 4) return 0;
  int type = type_of[function];
  int addr = query[h + 1] << 8 | query[h + 2], count = query[h + 3] << 8 | query[h + 4];
  for (int a = addr; a < addr + count && a < 10000; ++a)
    if (holes[type][a]) return 1;
  return 0;
}

static double now_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void server_command(char *line) {
  char *words[260];
  int n = split_words(line, words, 260);
  if (n == 4 && (strcmp(words[0], "hole") == 0 || strcmp(words[0], "fill") == 0)) {
    int type = type_index(words[1]), first = atoi(words[2]), last = atoi(words[3]);
    uint8_t hole = strcmp(words[0], "hole") == 0;
    for (int a = first; type >= 0 && a >= 0 && a <= last && a < 10000; ++a) holes[type][a] = hole;
    printf("ok\n");
    fflush(stdout);
    return;
  }
  if (n == 1 && strcmp(words[0], "served") == 0) {
    printf("%ld\n", served);
    fflush(stdout);
    return;
  }
  if (n > 0 && !cell_command(words, n)) {
    printf("?\n");
    fflush(stdout);
  }
}

static int serve(int port) {
  ctx = modbus_new_tcp("127.0.0.1", port);
  map = modbus_mapping_new(10000, 10000, 10000, 10000);
  int listener = ctx ? modbus_tcp_listen(ctx, 128) : -1;
  if (listener < 0) {
    fprintf(stderr, "cannot listen: %s\n", modbus_strerror(errno));
    return 1;
  }
  struct sockaddr_in bound;
  socklen_t length = sizeof bound;
  getsockname(listener, (struct sockaddr *)&bound, &length);
  printf("ready %d\n", ntohs(bound.sin_port));
  fflush(stdout);

  struct pollfd fds[MAX_CLIENTS + 2];
  int clients = 0;
  char line[4096];
  size_t used = 0;
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    fds[0] = (struct pollfd){0, POLLIN, 0};
    fds[1] = (struct pollfd){listener, POLLIN, 0};
    if (poll(fds, (nfds_t)(clients + 2), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents && !stdin_lines(line, sizeof line, &used, server_command)) break;
    for (int i = clients + 1; i >= 2; --i) {
      if (!fds[i].revents) continue;
      modbus_set_socket(ctx, fds[i].fd);
      int rc = modbus_receive(ctx, query);
      if (rc > 0) {
        ++served;
        if (reaches_hole(query, rc))
          modbus_reply_exception(ctx, query, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
        else
          modbus_reply(ctx, query, rc, map);
      } else if (rc < 0) {
        close(fds[i].fd);
        fds[i] = fds[clients + 1];
        --clients;
      }
    }
    if ((fds[1].revents & POLLIN) && clients < MAX_CLIENTS) {
      int fd = accept(listener, NULL, NULL);
      if (fd >= 0) fds[2 + clients++] = (struct pollfd){fd, POLLIN, 0};
    }
  }
  close(listener);
  modbus_mapping_free(map);
  modbus_free(ctx);
  return 0;
}

static void say_error(void) { printf("error: %s\n", modbus_strerror(errno)); }

static void client_command(char *line) {
  char *words[1024];  /* a batch of up to 340 reads */
  int n = split_words(line, words, 1024);
  if (n == 0) return;
  uint16_t regs[125];
  uint8_t bits[2000];
  if (strcmp(words[0], "read") == 0 && n == 4) {
    int type = type_index(words[1]), addr = atoi(words[2]), count = atoi(words[3]), rc = -1;
    if (count > 125) count = 125;
    if (type == 0) rc = modbus_read_input_bits(ctx, addr, count, bits);
    if (type == 1) rc = modbus_read_bits(ctx, addr, count, bits);
    if (type == 2) rc = modbus_read_input_registers(ctx, addr, count, regs);
    if (type == 3) rc = modbus_read_registers(ctx, addr, count, regs);
    if (rc < 0) {
      say_error();
    } else {
      for (int i = 0; i < rc; ++i) printf("%s%d", i ? " " : "", type < 2 ? bits[i] : regs[i]);
      printf("\n");
    }
  } else if (strcmp(words[0], "write") == 0 && n >= 4) {
    int type = type_index(words[1]), addr = atoi(words[2]), count = n - 3, rc = -1;
    if (count > 125) count = 125;
    for (int i = 0; i < count; ++i) {
      regs[i] = (uint16_t)atoi(words[3 + i]);
      bits[i] = (uint8_t)(regs[i] != 0);
    }
    if (type == 1) rc = modbus_write_bits(ctx, addr, count, bits);
    if (type == 3) rc = modbus_write_registers(ctx, addr, count, regs);
    if (rc < 0) say_error(); else printf("ok\n");
  } else if (strcmp(words[0], "loop") == 0 && n == 2) {
    double seconds = atof(words[1]), start = now_seconds(), elapsed = 0;
    long reads = 0, failed = 0;
    while ((elapsed = now_seconds() - start) < seconds) {
      if (modbus_read_registers(ctx, 1, 1, regs) == 1) ++reads; else ++failed;
    }
    printf("%ld %ld %.6f\n", reads, failed, elapsed);
  } else if (strcmp(words[0], "batch") == 0 && n >= 5 && (n - 2) % 3 == 0) {
    int rounds = atoi(words[1]);
    long reads = 0, failed = 0;
    double start = now_seconds();
    for (int r = 0; r < rounds; ++r)
      for (int k = 2; k + 2 < n; k += 3) {
        int type = type_index(words[k]), addr = atoi(words[k + 1]), count = atoi(words[k + 2]);
        int rc = -1;
        if (type == 0) rc = modbus_read_input_bits(ctx, addr, count, bits);
        if (type == 1) rc = modbus_read_bits(ctx, addr, count, bits);
        if (type == 2) rc = modbus_read_input_registers(ctx, addr, count, regs);
        if (type == 3) rc = modbus_read_registers(ctx, addr, count, regs);
        ++reads;
        if (rc < 0) ++failed;
      }
    printf("%ld %ld %.6f\n", reads, failed, now_seconds() - start);
  } else if (strcmp(words[0], "rtt") == 0 && (n == 2 || n == 3)) {
    long count = atol(words[1]), failed = 0;
    int cells = n == 3 ? atoi(words[2]) : 1;
    if (cells < 1 || cells > 125) cells = 1;
    double start = now_seconds();
    for (long i = 0; i < count; ++i)
      if (modbus_read_registers(ctx, 1, cells, regs) != cells) ++failed;
    printf("%.3f %ld\n", (now_seconds() - start) * 1e6 / (double)(count > 0 ? count : 1), failed);
  } else {
    printf("?\n");
  }
  fflush(stdout);
}

static int client(int port, int unit) {
  ctx = modbus_new_tcp("127.0.0.1", port);
  if (!ctx || modbus_set_slave(ctx, unit) != 0 || modbus_connect(ctx) != 0) {
    fprintf(stderr, "cannot connect: %s\n", modbus_strerror(errno));
    return 1;
  }
  modbus_set_response_timeout(ctx, 2, 0);
  printf("ready\n");
  fflush(stdout);
  char line[16384];
  size_t used = 0;
  while (stdin_lines(line, sizeof line, &used, client_command)) {
  }
  modbus_close(ctx);
  modbus_free(ctx);
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "server") == 0) return serve(atoi(argv[2]));
  if (argc == 4 && strcmp(argv[1], "client") == 0) return client(atoi(argv[2]), atoi(argv[3]));
  fprintf(stderr, "usage: %s server PORT | client PORT UNIT\n", argv[0]);
  return 2;
}
