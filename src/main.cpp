// Quorvant: a command-driven, scriptable Modbus utility for a text console.
#include "shell/startup.h"

int main(int argc, char** argv) { return quorvant::Main(argc, argv); }
