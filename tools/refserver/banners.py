"""The banner server of the reference service: a small HTTP/1.0 server.

Every request gets the banner answer: after the header, a line with the click
address, a line with the hint and a GIF. Requests are recorded as they came.
Faults make it answer 404, send a header or a body that never ends, or send
its answer one byte at a time.
"""

import asyncio

import gifwriter

KINDS = ("gif", "anim", "small", "notgif")
FAULTS = ("normal", "404", "header", "body", "trickle")


def image(kind):
    if kind == "gif":
        return gifwriter.banner()
    if kind == "anim":
        return gifwriter.banner(animated=True)
    if kind == "small":
        return gifwriter.small_banner(900)
    if kind == "notgif":
        return b"<html>" + b"not a picture " * 150 + b"</html>\r\n"
    raise ValueError("unknown banner kind %s (one of %s)" % (kind, ", ".join(KINDS)))


class BannerServer:
    HEAD_LIMIT = 65536
    ENDLESS_LIMIT = 256 * 1024 * 1024  # an endless answer still ends some day

    def __init__(self, notify=lambda: None):
        self.notify = notify
        self.requests = []          # raw request heads, up to the empty line
        self.fault = "normal"
        self.trickle_ms = 100
        self.set_banner("http://localhost/", "Ombrix reference banner", "gif")

    def set_banner(self, click, hint, kind):
        self.picture = image(kind)
        self.click, self.hint, self.kind = click, hint, kind

    def body(self):
        return (self.click + "\r\n" + self.hint + "\r\n").encode("latin-1", "replace") + self.picture

    async def handle(self, reader, writer):
        try:
            head = await asyncio.wait_for(self._read_head(reader), 10)
            self.requests.append(head.decode("latin-1"))
            self.notify()
            await self._answer(writer)
        except (ConnectionError, OSError, asyncio.TimeoutError, asyncio.IncompleteReadError):
            pass
        finally:
            writer.close()

    async def _read_head(self, reader):
        head = b""
        while not (head.endswith(b"\r\n\r\n") or head.endswith(b"\n\n")):
            byte = await reader.read(1)
            if not byte or len(head) > self.HEAD_LIMIT:
                break
            head += byte
        return head

    async def _answer(self, writer):
        fault = self.fault
        if fault == "404":
            writer.write(b"HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\nNot Found\r\n")
            await writer.drain()
            return
        if fault == "header":
            writer.write(b"HTTP/1.0 200 OK\r\n")
            await self._endless(writer, b"X-Filler: " + b"a" * 1000 + b"\r\n")
            return
        header = b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
        if fault == "body":
            writer.write(header + b"\r\n" + self.body())
            await self._endless(writer, b"\x00" * 4096)
            return
        body = self.body()
        answer = header + b"Content-Length: %d\r\n\r\n" % len(body) + body
        if fault == "trickle":
            for i in range(len(answer)):
                writer.write(answer[i:i + 1])
                await writer.drain()
                await asyncio.sleep(self.trickle_ms / 1000.0)
            return
        writer.write(answer)
        await writer.drain()

    async def _endless(self, writer, piece):
        sent = 0
        while sent < self.ENDLESS_LIMIT:
            writer.write(piece)
            await writer.drain()  # as fast as the client reads, no faster
            sent += len(piece)
