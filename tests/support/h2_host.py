#!/usr/bin/python3
"""An HTTP/2-only picture host on 127.0.0.1 for tests (python3-h2).

  h2_host.py CERT KEY BODY_FILE DELAY_MS PORT_FILE LOG_FILE

Answers every GET and HEAD with the bytes of BODY_FILE as image/jpeg, DELAY_MS
after the request came, so that requests made at once are open at once. A
path under /stall/ gets its head and the first 100 bytes of its body, then
nothing more, with the stream left open.

Writes its port to PORT_FILE once it listens. Appends to LOG_FILE one line
per connection, "connection C", and one per request, "request C METHOD PATH
OPEN", OPEN being how many streams of connection C were open as the request
came, itself included.
"""
import asyncio
import itertools
import ssl
import sys

import h2.config
import h2.connection
import h2.events
import h2.exceptions


def main():
    cert, key, body_file, delay_ms, port_file, log_file = sys.argv[1:7]
    body = open(body_file, "rb").read()
    delay = float(delay_ms) / 1000.0
    log = open(log_file, "a", buffering=1)
    ids = itertools.count(1)

    async def serve(reader, writer):
        cid = next(ids)
        log.write("connection %d\n" % cid)
        conn = h2.connection.H2Connection(
            h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
        conn.initiate_connection()
        opened = set()
        window_changed = asyncio.Event()
        tasks = {}

        def flush():
            data = conn.data_to_send()
            if data:
                writer.write(data)

        async def send_body(stream, data, end):
            while data:
                if stream not in opened:
                    return
                room = min(conn.local_flow_control_window(stream), conn.max_outbound_frame_size)
                if room <= 0:
                    window_changed.clear()
                    await window_changed.wait()
                    continue
                conn.send_data(stream, data[:room])
                data = data[room:]
                flush()
                await writer.drain()
            if end and stream in opened:
                conn.end_stream(stream)
                opened.discard(stream)
                flush()

        async def answer(stream, method, path):
            await asyncio.sleep(delay)
            if stream not in opened:
                return
            head = [(":status", "200"), ("content-type", "image/jpeg"),
                    ("content-length", str(len(body)))]
            if method == "HEAD":
                conn.send_headers(stream, head, end_stream=True)
                opened.discard(stream)
                flush()
                return
            conn.send_headers(stream, head)
            flush()
            if path.startswith("/stall/"):
                await send_body(stream, body[:100], False)
                return
            await send_body(stream, body, True)

        flush()
        try:
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                for event in conn.receive_data(data):
                    if isinstance(event, h2.events.RequestReceived):
                        fields = dict(event.headers)
                        opened.add(event.stream_id)
                        log.write("request %d %s %s %d\n" % (
                            cid, fields[":method"], fields[":path"], len(opened)))
                        tasks[event.stream_id] = asyncio.ensure_future(
                            answer(event.stream_id, fields[":method"], fields[":path"]))
                    elif isinstance(event, h2.events.StreamReset):
                        opened.discard(event.stream_id)
                    elif isinstance(event, h2.events.WindowUpdated):
                        window_changed.set()
                    elif isinstance(event, h2.events.ConnectionTerminated):
                        return
                flush()
                await writer.drain()
        except (ConnectionError, OSError, h2.exceptions.ProtocolError):
            pass
        finally:
            for task in tasks.values():
                task.cancel()
            writer.close()

    async def run():
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        context.set_alpn_protocols(["h2"])
        server = await asyncio.start_server(serve, "127.0.0.1", 0, ssl=context)
        port = server.sockets[0].getsockname()[1]
        with open(port_file + ".tmp", "w") as f:
            f.write(str(port))
        import os
        os.replace(port_file + ".tmp", port_file)
        async with server:
            await server.serve_forever()

    asyncio.run(run())


if __name__ == "__main__":
    sys.exit(main())
