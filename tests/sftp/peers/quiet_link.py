#!/usr/bin/env python3
"""A TCP relay on a loopback port to TARGET (a port on 127.0.0.1) whose
first connection goes silent for good once BYTES have come from the
server: from then on it passes nothing either way and closes nothing, as a
link that dropped without a word. Later connections pass everything.
Prints its port, then "silent" when the first connection went silent.

    quiet_link.py TARGET BYTES
"""
import asyncio
import sys

target = int(sys.argv[1])
limit = int(sys.argv[2])
connections = 0


async def pump(reader, writer, quiet, counted):
    passed = 0
    while not quiet.is_set():
        data = await reader.read(65536)
        if not data or quiet.is_set():
            break
        writer.write(data)
        await writer.drain()
        passed += len(data)
        if counted and passed >= limit:
            quiet.set()
            print("silent", flush=True)
    if not quiet.is_set():
        writer.close()
        return
    await asyncio.Event().wait()  # silent, never closed


async def relay(client_reader, client_writer):
    global connections
    connections += 1
    first = connections == 1
    server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
    quiet = asyncio.Event()
    await asyncio.gather(pump(client_reader, server_writer, quiet, False),
                         pump(server_reader, client_writer, quiet, first))


async def main():
    listener = await asyncio.start_server(relay, "127.0.0.1", 0)
    print(listener.sockets[0].getsockname()[1], flush=True)
    await listener.serve_forever()


asyncio.run(main())
