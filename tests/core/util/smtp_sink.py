"""An SMTP server on the loopback interface for the e-mail tests.

Usage: smtp_sink.py DIRECTORY
Listens on a free port of 127.0.0.1 and prints the port once it accepts
connections. Each message is stored as DIRECTORY/msgN.eml (the bytes as
received) with its envelope recipients, one a line, in DIRECTORY/msgN.rcpt;
the .eml file appears complete (renamed into place). Stops when killed, or
by itself when the process that started it is gone.
"""

import os
import socket
import sys
import time

from aiosmtpd.controller import Controller


class Store:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.directory, "msg%d" % self.count)
        with open(base + ".rcpt", "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write("\n".join(envelope.rcpt_tos))
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".tmp", base + ".eml")
        return "250 OK"


def main():
    directory = sys.argv[1]
    parent = os.getppid()
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    # Long lines are the client's concern here; the composer keeps within 998.
    controller = Controller(Store(directory), hostname="127.0.0.1", port=port,
                            data_size_limit=64 * 1024 * 1024)
    controller.start()
    print(port, flush=True)
    try:
        while os.getppid() == parent:
            time.sleep(0.2)
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
