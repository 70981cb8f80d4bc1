// Quorvant: a command-driven, scriptable Modbus utility for a text console.
#include "app/startup.h"

int main(int argc, char** argv) { return quorvant::Main(argc, argv); }
