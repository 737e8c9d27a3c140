#!/usr/bin/python3
"""A distant line in front of a loopback server, for the HTTPS benchmark.

  line_relay.py PORT_FILE UPSTREAM_PORT RTT_MS RATE_KIB ACCEPT_LOG

Listens on 127.0.0.1 at a port the system chooses (written to PORT_FILE
once it accepts) and relays every connection to 127.0.0.1:UPSTREAM_PORT the
way a distant host is reached over a user's line:
- bytes in either direction arrive RTT_MS / 2 after they were sent, so every
  exchange (TLS handshake, request and answer) costs one round trip;
- a new connection's first bytes wait one round trip more: the TCP handshake;
- bytes toward the client share one downstream line of RATE_KIB KiB/s across
  all connections, served in the order they reach it.
Each accepted connection appends one line to ACCEPT_LOG. Runs until it is
terminated. Nothing is looked at inside the bytes: TLS passes through whole.
"""
import asyncio
import sys
import time

CHUNK = 65536


def main():
    port_file, upstream = sys.argv[1], int(sys.argv[2])
    half = float(sys.argv[3]) / 2000.0
    rate = float(sys.argv[4]) * 1024.0
    accepted = open(sys.argv[5], "a", buffering=1)
    line = {"free": 0.0}  # when the downstream line is next free (monotonic)

    async def carry(reader, writer, not_before, downstream):
        queue = asyncio.Queue()

        async def take():
            try:
                while True:
                    data = await reader.read(CHUNK)
                    queue.put_nowait((time.monotonic(), data))
                    if not data:
                        return
            except (ConnectionError, OSError):
                queue.put_nowait((time.monotonic(), b""))

        taker = asyncio.ensure_future(take())
        try:
            while True:
                sent_at, data = await queue.get()
                due = max(sent_at + half, not_before)
                wait = due - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    break
                if downstream and rate > 0:
                    # From when the bytes were due, not from when this task
                    # woke: a late wake-up does not leave the line idle.
                    start = max(due, line["free"])
                    line["free"] = start + len(data) / rate
                    wait = line["free"] - time.monotonic()
                    if wait > 0:
                        await asyncio.sleep(wait)
                writer.write(data)
                await writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            taker.cancel()
            try:
                writer.close()
            except (ConnectionError, OSError):
                pass

    async def on_client(client_reader, client_writer):
        accepted.write("%.6f\n" % time.time())
        opened = time.monotonic()
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", upstream)
        except OSError:
            client_writer.close()
            return
        # The client's SYN, the SYN-ACK and its ACK: one round trip before
        # its first bytes can leave.
        first = opened + 2 * half
        await asyncio.gather(
            carry(client_reader, server_writer, first, False),
            carry(server_reader, client_writer, 0.0, True),
        )

    async def serve():
        server = await asyncio.start_server(on_client, "127.0.0.1", 0)
        port = server.sockets[0].getsockname()[1]
        with open(port_file + ".tmp", "w") as f:
            f.write(str(port))
        import os
        os.replace(port_file + ".tmp", port_file)
        async with server:
            await server.serve_forever()

    asyncio.run(serve())


if __name__ == "__main__":
    sys.exit(main())
