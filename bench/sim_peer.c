/* The peer of the simulator benchmark: libmodbus servers on COUNT ports of
 * 127.0.0.1 from FIRSTPORT up, a thread a port, each serving one client at a
 * time from cells of its own (CELLS holding registers with fixed values),
 * answering every unit id. Prints "ready" once every port listens; runs
 * until killed.
 *
 *   sim_peer FIRSTPORT COUNT CELLS */
#include <errno.h>
#include <modbus.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

struct port {
  int number, cells, listener;
  modbus_t *ctx;
};

static void *serve(void *arg) {
  struct port *p = arg;
  modbus_mapping_t *map = modbus_mapping_new(0, 0, p->cells + 1, 0);
  for (int i = 0; i <= p->cells; ++i) map->tab_registers[i] = (uint16_t)(i * 7 + p->number);
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    int client = modbus_tcp_accept(p->ctx, &p->listener);
    if (client < 0) continue;
    for (;;) {
      int rc = modbus_receive(p->ctx, query);
      if (rc > 0) {
        modbus_reply(p->ctx, query, rc, map);
      } else if (rc == -1) {
        break;
      }
    }
    close(client);
  }
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: sim_peer FIRSTPORT COUNT CELLS\n");
    return 2;
  }
  int first = atoi(argv[1]), count = atoi(argv[2]), cells = atoi(argv[3]);
  struct port *ports = calloc((size_t)count, sizeof *ports);
  for (int i = 0; i < count; ++i) {
    ports[i].number = first + i;
    ports[i].cells = cells;
    ports[i].ctx = modbus_new_tcp("127.0.0.1", ports[i].number);
    ports[i].listener = modbus_tcp_listen(ports[i].ctx, 4);
    if (ports[i].listener < 0) {
      fprintf(stderr, "cannot listen on %d: %s\n", ports[i].number, modbus_strerror(errno));
      return 1;
    }
  }
  for (int i = 0; i < count; ++i) {
    pthread_t t;
    pthread_create(&t, NULL, serve, &ports[i]);
  }
  printf("ready\n");
  fflush(stdout);
  for (;;) pause();
}
