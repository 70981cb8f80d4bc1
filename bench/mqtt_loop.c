/* The reference of the MQTT benchmark: the smallest poll-and-publish loop one
 * would write with libmodbus and libmosquitto. Every EVERY_MS it reads COUNT
 * holding registers from address 1 of a Modbus TCP server on 127.0.0.1 and
 * publishes each value as text to PREFIX/con0/pN (N from 1), QoS 1,
 * retained, with the broker's socket served between rounds. Prints "ready"
 * once connected and "done" after ROUNDS rounds.
 *
 *   mqtt_loop MODBUS_PORT BROKER_PORT PREFIX COUNT EVERY_MS ROUNDS */
#include <errno.h>
#include <modbus.h>
#include <mosquitto.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char **argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: mqtt_loop MODBUS_PORT BROKER_PORT PREFIX COUNT EVERY_MS ROUNDS\n");
    return 2;
  }
  const int count = atoi(argv[4]), every = atoi(argv[5]), rounds = atoi(argv[6]);
  modbus_t *mb = modbus_new_tcp("127.0.0.1", atoi(argv[1]));
  if (!mb || modbus_connect(mb) != 0) {
    fprintf(stderr, "modbus: %s\n", modbus_strerror(errno));
    return 1;
  }
  mosquitto_lib_init();
  struct mosquitto *mq = mosquitto_new(NULL, true, NULL);
  mosquitto_int_option(mq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_max_inflight_messages_set(mq, 100);
  if (mosquitto_connect(mq, "127.0.0.1", atoi(argv[2]), 30) != MOSQ_ERR_SUCCESS) {
    fprintf(stderr, "mqtt: cannot connect\n");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  uint16_t regs[125];
  char topic[256], payload[16];
  long long due = now_ns();
  for (int r = 0; r < rounds; ++r) {
    if (modbus_read_registers(mb, 1, count, regs) == count) {
      for (int i = 0; i < count; ++i) {
        snprintf(topic, sizeof topic, "%s/con0/p%d", argv[3], i + 1);
        int n = snprintf(payload, sizeof payload, "%u", regs[i]);
        mosquitto_publish(mq, NULL, topic, n, payload, 1, true);
      }
    }
    due += (long long)every * 1000000LL;
    /* Serve the broker until the next round is due. */
    for (long long left; (left = due - now_ns()) > 0;)
      mosquitto_loop(mq, (int)(left / 1000000LL) + 1, 1);
  }
  for (int i = 0; i < 100; ++i) mosquitto_loop(mq, 10, 1);
  printf("done\n");
  fflush(stdout);
  mosquitto_disconnect(mq);
  mosquitto_loop(mq, 10, 1);
  mosquitto_destroy(mq);
  modbus_close(mb);
  modbus_free(mb);
  return 0;
}
