"""A Modbus slave for the end-to-end tests, served by pymodbus on a serial
device in ASCII or RTU framing, or as a Modbus TCP server on 127.0.0.1 (the
framing "tcp", DEVICE the port; 0 picks a free one). Cells 0..4999 of each
type exist (address n is cell n); reading past them gives the slave's own
"illegal data address". UNIT may list several unit ids ("3,7"), each with
cells of its own; other unit ids get no answer. The slave identifies itself
(read device identification, report server id) with IDENTITY, or with the
objects the environment's PYMODBUS_IDENTITY gives (JSON, each text's code
points taken as bytes, so that any byte can be sent).

Driven through lines on standard input, one answer line each:
    set TYPE ADDR V...   store values (TYPE dinp, coil, ireg or hreg) of the first unit
    get TYPE ADDR N      print N values of the first unit
    port                 print the TCP port it listens on
"ready" is printed once the device is open, "ready PORT" once the port listens.
A TCP server of unit 0 answers every unit id.

usage: pymodbus_slave.py DEVICE UNIT ascii|rtu|tcp BAUD PARITY DATABITS STOPBITS
       pymodbus_slave.py tcp UNIT PORT
"""
import asyncio
import json
import logging
import os
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.device import ModbusDeviceIdentification
from pymodbus.framer.ascii_framer import ModbusAsciiFramer
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server import StartAsyncSerialServer, StartAsyncTcpServer

CELLS = 5000
FUNCTION_OF_TYPE = {"dinp": 2, "coil": 1, "ireg": 4, "hreg": 3}
IDENTITY = {"VendorName": "Pymodbus", "ProductCode": "PM", "MajorMinorRevision": "3.0",
            "VendorUrl": "http://localhost/", "ProductName": "Test slave",
            "ModelName": "TS-1"}


def command(store, line, port):
    words = line.split()
    if len(words) >= 3 and words[0] == "set":
        store.setValues(FUNCTION_OF_TYPE[words[1]], int(words[2]), [int(v) for v in words[3:]])
        return "ok"
    if len(words) == 4 and words[0] == "get":
        values = store.getValues(FUNCTION_OF_TYPE[words[1]], int(words[2]), int(words[3]))
        return " ".join(str(int(v)) for v in values)
    if words == ["port"]:
        return str(port)
    return "?"


def new_store():
    return ModbusSlaveContext(
        di=ModbusSequentialDataBlock(0, [0] * CELLS), co=ModbusSequentialDataBlock(0, [0] * CELLS),
        hr=ModbusSequentialDataBlock(0, [0] * CELLS), ir=ModbusSequentialDataBlock(0, [0] * CELLS),
        zero_mode=True)


async def main(device, units, framing, baud, parity, bytesize, stopbits):
    stores = {unit: new_store() for unit in units}
    if framing == "tcp" and units == [0]:
        context = ModbusServerContext(slaves=stores[0], single=True)
    else:
        context = ModbusServerContext(slaves=stores, single=False)
    given = os.environ.get("PYMODBUS_IDENTITY")
    objects = ({k: v.encode("latin-1") for k, v in json.loads(given).items()} if given
               else IDENTITY)
    identity = ModbusDeviceIdentification(info_name=objects)
    port = None
    if framing == "tcp":
        server = await StartAsyncTcpServer(
            context=context, identity=identity, address=("127.0.0.1", int(device)),
            ignore_missing_slaves=True, defer_start=True)
        task = asyncio.create_task(server.serve_forever())
        await server.serving
        port = server.server.sockets[0].getsockname()[1]
    else:
        framer = ModbusAsciiFramer if framing == "ascii" else ModbusRtuFramer
        server = await StartAsyncSerialServer(
            context=context, identity=identity, framer=framer, port=device, baudrate=baud,
            parity=parity, bytesize=bytesize, stopbits=stopbits, ignore_missing_slaves=True,
            defer_start=True)
        await server.start()
        if server.transport is None:
            sys.exit(f"cannot open {device}")
    print("ready" if port is None else f"ready {port}", flush=True)

    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while line := await reader.readline():
        print(command(stores[units[0]], line.decode(), port), flush=True)
    await server.shutdown()
    if framing == "tcp":
        task.cancel()


if __name__ == "__main__":
    logging.basicConfig(level=logging.CRITICAL)
    if sys.argv[1] == "tcp":
        asyncio.run(main(sys.argv[3], [int(sys.argv[2])], "tcp", 0, "N", 8, 1))
    else:
        dev, uid, kind, rate, par, size, stop = sys.argv[1:8]
        asyncio.run(main(dev, [int(u) for u in uid.split(",")], kind, int(rate), par.upper(),
                         int(size), int(stop)))
