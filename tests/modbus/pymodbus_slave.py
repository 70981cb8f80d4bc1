"""A Modbus slave for the end-to-end tests, served by pymodbus on a serial
device in ASCII or RTU framing, or as a Modbus TCP server on 127.0.0.1. Cells
0..4999 of each type exist (address n is cell n); reading past them gives the
slave's own "illegal data address".

Driven through lines on standard input, one answer line each:
    set TYPE ADDR V...   store values (TYPE dinp, coil, ireg or hreg)
    get TYPE ADDR N      print N values
"ready" is printed once the device is open, "ready PORT" once the TCP server
listens. A TCP server of unit 0 answers every unit id; of another unit, only
requests for that one.

usage: pymodbus_slave.py DEVICE UNIT ascii|rtu BAUD PARITY DATABITS STOPBITS
       pymodbus_slave.py tcp UNIT PORT      (PORT 0: a free port)
"""
import asyncio
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.framer.ascii_framer import ModbusAsciiFramer
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server import StartAsyncSerialServer, StartAsyncTcpServer

CELLS = 5000
FUNCTION_OF_TYPE = {"dinp": 2, "coil": 1, "ireg": 4, "hreg": 3}


def command(store, line):
    words = line.split()
    if len(words) >= 3 and words[0] == "set":
        store.setValues(FUNCTION_OF_TYPE[words[1]], int(words[2]), [int(v) for v in words[3:]])
        return "ok"
    if len(words) == 4 and words[0] == "get":
        values = store.getValues(FUNCTION_OF_TYPE[words[1]], int(words[2]), int(words[3]))
        return " ".join(str(int(v)) for v in values)
    return "?"


def make_store():
    return ModbusSlaveContext(
        di=ModbusSequentialDataBlock(0, [0] * CELLS), co=ModbusSequentialDataBlock(0, [0] * CELLS),
        hr=ModbusSequentialDataBlock(0, [0] * CELLS), ir=ModbusSequentialDataBlock(0, [0] * CELLS),
        zero_mode=True)


async def main(device, unit, framing, baud, parity, bytesize, stopbits):
    store = make_store()
    context = ModbusServerContext(slaves={unit: store}, single=False)
    framer = ModbusAsciiFramer if framing == "ascii" else ModbusRtuFramer
    server = await StartAsyncSerialServer(
        context=context, framer=framer, port=device, baudrate=baud, parity=parity,
        bytesize=bytesize, stopbits=stopbits, ignore_missing_slaves=True, defer_start=True)
    await server.start()
    if server.transport is None:
        sys.exit(f"cannot open {device}")
    print("ready", flush=True)
    await serve_commands(store)
    await server.shutdown()


async def main_tcp(unit, port):
    store = make_store()
    context = (ModbusServerContext(slaves=store, single=True) if unit == 0 else
               ModbusServerContext(slaves={unit: store}, single=False))
    server = await StartAsyncTcpServer(context=context, address=("127.0.0.1", port),
                                       ignore_missing_slaves=True, defer_start=True)
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    print("ready", server.server.sockets[0].getsockname()[1], flush=True)
    await serve_commands(store)
    task.cancel()


async def serve_commands(store):
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while line := await reader.readline():
        print(command(store, line.decode()), flush=True)


if __name__ == "__main__":
    logging.basicConfig(level=logging.CRITICAL)
    if sys.argv[1] == "tcp":
        asyncio.run(main_tcp(int(sys.argv[2]), int(sys.argv[3])))
    else:
        dev, uid, kind, rate, par, size, stop = sys.argv[1:8]
        asyncio.run(main(dev, int(uid), kind, int(rate), par.upper(), int(size), int(stop)))
