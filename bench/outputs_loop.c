/* The reference of the outputs benchmark: the smallest poll loop one would
 * write with libmodbus and the output's own library. Every EVERY_MS it reads
 * COUNT holding registers from address 1 of a Modbus TCP server on 127.0.0.1
 * (device con0, points pN from 1) and hands the round to one output:
 *
 *   mqtt   TARGET the broker's port: one JSON message a round to qv/con0,
 *          {"time":"RFC 3339","values":{"p1":V,...}}, QoS 1, retained
 *          (libmosquitto, its socket served between rounds)
 *   influx TARGET the write URL: a line a round, con0,connection=con0,unit=1
 *          p1=V,... NS, the lines posted every FLUSH_MS (libcurl)
 *   prom   TARGET a port: /metrics served on 127.0.0.1 between rounds, a
 *          gauge a point in the text exposition format, one answer a
 *          connection
 *   jsonl  TARGET a file, or - for standard output: a JSON line a round,
 *          the file opened and closed (standard output flushed) each time so
 *          that each round is written before the next
 *
 * Prints "ready" once set up and "done" after ROUNDS rounds.
 *
 *   outputs_loop MODE MODBUS_PORT TARGET COUNT EVERY_MS ROUNDS */
#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <modbus.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { FLUSH_MS = 100, BODY = 1 << 22 };

static long long now_ns(int clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* 2026-12-25T22:04:20.328+01:00, local time. */
static int rfc3339(char *out, size_t size) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  struct tm tm;
  localtime_r(&t.tv_sec, &tm);
  char zone[8];
  strftime(zone, sizeof zone, "%z", &tm);
  size_t n = strftime(out, size, "%Y-%m-%dT%H:%M:%S", &tm);
  return (int)n + snprintf(out + n, size - n, ".%03ld%.3s:%.2s", t.tv_nsec / 1000000L, zone,
                           zone + 3);
}

static int json_round(char *out, size_t size, const uint16_t *regs, int count) {
  char time[40];
  rfc3339(time, sizeof time);
  int n = snprintf(out, size, "{\"device\":\"con0\",\"time\":\"%s\",\"values\":{", time);
  for (int i = 0; i < count; ++i)
    n += snprintf(out + n, size - n, "%s\"p%d\":%u", i ? "," : "", i + 1, regs[i]);
  return n + snprintf(out + n, size - n, "}}");
}

static int published, acknowledged;
static void on_publish(struct mosquitto *m, void *data, int mid) {
  (void)m, (void)data, (void)mid;
  ++acknowledged;
}

static char body[BODY];
static size_t body_len;

static void serve_metrics(int listener, const uint16_t *regs, int count) {
  int c = accept(listener, NULL, NULL);
  if (c < 0) return;
  char request[8192];
  ssize_t got = read(c, request, sizeof request);  /* one read holds a scraper's head */
  (void)got;
  static char text[1 << 16];
  int n = 0;
  n += snprintf(text + n, sizeof text - n, "# TYPE quorvant_point gauge\n");
  for (int i = 0; i < count; ++i)
    n += snprintf(text + n, sizeof text - n,
                  "quorvant_point{device=\"con0\",point=\"p%d\",unit=\"\"} %u\n", i + 1, regs[i]);
  char head[160];
  int h = snprintf(head, sizeof head,
                   "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4\r\n"
                   "Content-Length: %d\r\nConnection: close\r\n\r\n", n);
  if (write(c, head, h) == h && write(c, text, n) == n) {}
  close(c);
}

int main(int argc, char **argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: outputs_loop MODE MODBUS_PORT TARGET COUNT EVERY_MS ROUNDS\n");
    return 2;
  }
  const char *mode = argv[1], *target = argv[3];
  const int count = atoi(argv[4]), every = atoi(argv[5]), rounds = atoi(argv[6]);
  modbus_t *mb = modbus_new_tcp("127.0.0.1", atoi(argv[2]));
  if (!mb || modbus_connect(mb) != 0) {
    fprintf(stderr, "modbus: %s\n", modbus_strerror(errno));
    return 1;
  }
  struct mosquitto *mq = NULL;
  CURL *curl = NULL;
  int listener = -1;
  if (!strcmp(mode, "mqtt")) {
    mosquitto_lib_init();
    mq = mosquitto_new(NULL, true, NULL);
    mosquitto_int_option(mq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(mq, 100);
    mosquitto_publish_callback_set(mq, on_publish);
    if (mosquitto_connect(mq, "127.0.0.1", atoi(target), 30) != MOSQ_ERR_SUCCESS) {
      fprintf(stderr, "mqtt: cannot connect\n");
      return 1;
    }
  } else if (!strcmp(mode, "influx")) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, target);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
  } else if (!strcmp(mode, "prom")) {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(atoi(target)),
                            .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    if (bind(listener, (struct sockaddr *)&a, sizeof a) != 0 || listen(listener, 16) != 0) {
      perror("listen");
      return 1;
    }
    fcntl(listener, F_SETFL, O_NONBLOCK);
  } else if (strcmp(mode, "jsonl")) {
    fprintf(stderr, "unknown mode %s\n", mode);
    return 2;
  }
  printf("ready\n");
  fflush(stdout);
  uint16_t regs[125] = {0};
  static char message[1 << 16];
  long long due = now_ns(CLOCK_MONOTONIC), flush_at = due + FLUSH_MS * 1000000LL;
  for (int r = 0; r < rounds; ++r) {
    const int read = modbus_read_registers(mb, 1, count, regs) == count;
    if (read && mq) {
      int n = json_round(message, sizeof message, regs, count);
      if (mosquitto_publish(mq, NULL, "qv/con0", n, message, 1, true) == MOSQ_ERR_SUCCESS)
        ++published;
    } else if (read && curl && body_len + 8192 < BODY) {
      body_len += snprintf(body + body_len, BODY - body_len, "con0,connection=con0,unit=1 ");
      for (int i = 0; i < count; ++i)
        body_len += snprintf(body + body_len, BODY - body_len, "%sp%d=%u", i ? "," : "", i + 1,
                             regs[i]);
      body_len += snprintf(body + body_len, BODY - body_len, " %lld\n", now_ns(CLOCK_REALTIME));
    } else if (read && listener < 0) {
      int n = json_round(message, sizeof message - 1, regs, count);
      message[n++] = '\n';
      if (!strcmp(target, "-")) {
        fwrite(message, 1, n, stdout);
        fflush(stdout);
      } else {
        FILE *f = fopen(target, "a");
        if (f) {
          fwrite(message, 1, n, f);
          fclose(f);
        }
      }
    }
    due += (long long)every * 1000000LL;
    if (curl && (now_ns(CLOCK_MONOTONIC) >= flush_at || r == rounds - 1) && body_len > 0) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, (long)body_len);
      curl_easy_perform(curl);
      body_len = 0;
      flush_at += FLUSH_MS * 1000000LL;
    }
    /* Serve the output until the next round is due. */
    for (long long left; (left = due - now_ns(CLOCK_MONOTONIC)) > 0;) {
      if (mq) {
        mosquitto_loop(mq, (int)(left / 1000000LL) + 1, 1);
      } else if (listener >= 0) {
        struct pollfd p = {.fd = listener, .events = POLLIN};
        if (poll(&p, 1, (int)(left / 1000000LL) + 1) > 0) serve_metrics(listener, regs, count);
      } else {
        struct timespec t = {0, left};
        nanosleep(&t, NULL);
      }
    }
  }
  /* Until the broker has acknowledged every message, for at most 2 s. */
  for (int i = 0; mq && acknowledged < published && i < 200; ++i) mosquitto_loop(mq, 10, 1);
  printf("done\n");
  fflush(stdout);
  if (mq) {
    mosquitto_disconnect(mq);
    mosquitto_loop(mq, 10, 1);
    mosquitto_destroy(mq);
  }
  if (curl) curl_easy_cleanup(curl);
  modbus_close(mb);
  modbus_free(mb);
  return 0;
}
