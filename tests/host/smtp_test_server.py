#!/usr/bin/python3
"""A loopback SMTP server for the e-mail tests (Debian's aiosmtpd).

Usage: smtp_test_server.py MODE FOLDER [CERT KEY]
  MODE plain     no TLS; AUTH PLAIN/LOGIN accepted without TLS
  MODE starttls  STARTTLS required before MAIL and AUTH
  MODE tls       implicit TLS on connect
Each message is saved as FOLDER/msgNNNN.eml: the lines "X-Test-From:",
"X-Test-To:" (recipients joined by commas) and "X-Test-Login:" (the user
that logged in, empty when none), then the message as received. The port
is written to FOLDER/port once the server listens. Every byte the server
reads in the clear (all of a plain session, a STARTTLS session up to the
upgrade, nothing of the tls mode) is appended to FOLDER/wire as it arrives.
Accepted login: user "mailer", password taken from SMTP_TEST_PASSWORD.
Stop it with SIGTERM.
"""
import asyncio
import itertools
import os
import signal
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

USER = b"mailer"
PASSWORD = os.environ.get("SMTP_TEST_PASSWORD", "").encode()


class Handler:
    def __init__(self, folder):
        self.folder = folder
        self.numbers = itertools.count(1)

    async def handle_DATA(self, server, session, envelope):
        number = next(self.numbers)
        path = os.path.join(self.folder, "msg%04d.eml" % number)
        login = session.auth_data.decode() if isinstance(session.auth_data, bytes) else ""
        head = "X-Test-From: %s\r\nX-Test-To: %s\r\nX-Test-Login: %s\r\n" % (
            envelope.mail_from, ",".join(envelope.rcpt_tos), login)
        with open(path + ".part", "wb") as out:
            out.write(head.encode())
            out.write(envelope.original_content)
        os.rename(path + ".part", path)
        return "250 Message accepted for delivery"


class WireRecordingSMTP(SMTP):
    """SMTP that appends what it reads in the clear to a file."""

    def __init__(self, *args, wire_path, **kwargs):
        super().__init__(*args, **kwargs)
        self.wire_path = wire_path

    def data_received(self, data):
        # After STARTTLS the bytes handed here are the decrypted ones, and
        # those of the tls mode always are (no wire_path): neither is wire.
        if self.wire_path and self._original_transport is None:
            with open(self.wire_path, "ab") as out:
                out.write(data)
        super().data_received(data)


class WireRecordingController(Controller):
    def __init__(self, *args, wire_path, **kwargs):
        super().__init__(*args, **kwargs)
        self.wire_path = wire_path

    def factory(self):
        return WireRecordingSMTP(self.handler, wire_path=self.wire_path, **self.SMTP_kwargs)

    def _create_server(self):
        # The listening socket takes a port the system chooses as it binds:
        # no other process can hold that port, as it could one chosen first
        # and bound a moment later.
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind((self.hostname, 0))
        listener.listen(100)
        self.port = listener.getsockname()[1]
        return self.loop.create_server(self._factory_invoker, sock=listener, ssl=self.ssl_context)


def authenticator(server, session, envelope, mechanism, auth_data):
    if isinstance(auth_data, LoginPassword) and auth_data.login == USER and auth_data.password == PASSWORD:
        return AuthResult(success=True, auth_data=USER)
    return AuthResult(success=False, handled=False)


def main():
    mode, folder = sys.argv[1], sys.argv[2]
    context = None
    if mode in ("starttls", "tls"):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
    kwargs = dict(hostname="127.0.0.1", port=0, authenticator=authenticator,
                  auth_exclude_mechanism=["CRAM-MD5"])
    if mode == "plain":
        kwargs.update(auth_require_tls=False)
    elif mode == "starttls":
        kwargs.update(tls_context=context, require_starttls=True, auth_require_tls=True)
    else:
        kwargs.update(ssl_context=context, auth_require_tls=False)
    controller = WireRecordingController(Handler(folder), wire_path=None if mode == "tls" else os.path.join(folder, "wire"),
                                         **kwargs)
    controller.start()
    with open(os.path.join(folder, "port.part"), "w") as out:
        out.write(str(controller.port))
    os.rename(os.path.join(folder, "port.part"), os.path.join(folder, "port"))
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    controller.stop()


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    main()
