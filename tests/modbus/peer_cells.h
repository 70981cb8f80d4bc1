/* The register cells of the libmodbus peers built by the tests (rtu_slave.c,
 * tcp_peer.c): a mapping of 10000 cells per type (address n is cell n) and
 * the two commands on standard input that read and fill it:
 *   set TYPE ADDR V...   store values (TYPE dinp, coil, ireg or hreg)
 *   get TYPE ADDR N      print N values */
#ifndef PEER_CELLS_H
#define PEER_CELLS_H

#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static modbus_mapping_t *map;

static int type_index(const char *t) {
  static const char *names[] = {"dinp", "coil", "ireg", "hreg"};
  for (int i = 0; i < 4; ++i)
    if (strcmp(t, names[i]) == 0) return i;
  return -1;
}

static void cell_set(int type, int addr, int v) {
  if (addr < 0 || addr > 9999) return;
  switch (type) {
    case 0: map->tab_input_bits[addr] = v != 0; break;
    case 1: map->tab_bits[addr] = v != 0; break;
    case 2: map->tab_input_registers[addr] = (uint16_t)v; break;
    case 3: map->tab_registers[addr] = (uint16_t)v; break;
  }
}

static int cell_get(int type, int addr) {
  if (addr < 0 || addr > 9999) return -1;
  switch (type) {
    case 0: return map->tab_input_bits[addr];
    case 1: return map->tab_bits[addr];
    case 2: return map->tab_input_registers[addr];
    default: return map->tab_registers[addr];
  }
}

/* Splits a line into words; how many. */
static int split_words(char *line, char **words, int max) {
  int n = 0;
  for (char *w = strtok(line, " \t\r\n"); w && n < max; w = strtok(NULL, " \t\r\n")) words[n++] = w;
  return n;
}

/* set and get; 0 when the words are another command. */
static int cell_command(char **words, int n) {
  if (strcmp(words[0], "set") == 0 && n >= 3) {
    int type = type_index(words[1]), addr = atoi(words[2]);
    for (int i = 3; i < n; ++i) cell_set(type, addr + i - 3, atoi(words[i]));
    printf("ok\n");
  } else if (strcmp(words[0], "get") == 0 && n == 4) {
    int type = type_index(words[1]), addr = atoi(words[2]), count = atoi(words[3]);
    for (int i = 0; i < count; ++i) printf("%s%d", i ? " " : "", cell_get(type, addr + i));
    printf("\n");
  } else {
    return 0;
  }
  fflush(stdout);
  return 1;
}

/* Hands every whole line received on standard input to `run`; 0 when the
 * input has closed. */
static int stdin_lines(char *line, size_t size, size_t *used, void (*run)(char *)) {
  ssize_t got = read(0, line + *used, size - 1 - *used);
  if (got <= 0) return 0;
  *used += (size_t)got;
  line[*used] = 0;
  char *nl;
  while ((nl = strchr(line, '\n')) != NULL) {
    *nl = 0;
    run(line);
    memmove(line, nl + 1, *used - (size_t)(nl + 1 - line) + 1);
    *used -= (size_t)(nl + 1 - line);
  }
  return 1;
}

#endif
