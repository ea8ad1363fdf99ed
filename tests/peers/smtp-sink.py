"""SMTP sink for the tests: accepts every message and writes it to STATE/smtp-out/.

Ports (127.0.0.1 only): plain SMTP with STARTTLS, and SMTPS (TLS from the first byte). AUTH PLAIN and
LOGIN are offered on both, with or without TLS, so that tests can check what the client does.
Each message becomes NNNNNN.eml (the bytes received, dot-unstuffed) and then NNNNNN.json (envelope, auth
user, TLS flag, size); a message is complete once its .json exists. Each refused login adds a line
(mechanism and user) to auth-failures.log there.

Failure cases for client tests: a recipient whose local part starts with "reject" gets 550, a sender
whose local part starts with "tempfail" gets 451, a sender whose local part starts with "refused" gets
550 and yet the envelope goes on (as lenient servers have it: RCPT and DATA are then taken, so that a
client which ignores the refusal is seen to), and a recipient whose local part starts with "slow"
is answered only after 5 seconds (a send that is still on its way). Each record names the client's
port ("peer"), so that tests count the connections a client made.

SIGHUP reloads the certificate from STATE/certs/current.{crt,key} (tests/peers/use-cert); SIGTERM stops.
Run with /usr/bin/python3 (it has aiosmtpd).
"""
import argparse
import asyncio
import json
import os
import signal
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

USERS = {b"tbvtest": b"tbvpass", b"tbvtest2": b"tbvpass2"}


class Sink:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.count = 0

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if address.lower().startswith("tempfail"):
            return "451 4.3.0 Try again later"
        if address.lower().startswith("refused"):
            envelope.mail_from = address
            return "550 5.7.1 Sender refused"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith("reject"):
            return "550 5.1.1 Recipient rejected"
        if address.lower().startswith("slow"):
            await asyncio.sleep(5)
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.out_dir, "%06d" % self.count)
        data = envelope.original_content
        with open(base + ".eml.tmp", "wb") as f:
            f.write(data)
        os.rename(base + ".eml.tmp", base + ".eml")
        auth = session.auth_data
        record = {
            "eml": os.path.basename(base) + ".eml",
            "helo": session.host_name,
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "rcpt_options": envelope.rcpt_options,
            "auth_user": auth.decode("utf-8", "replace") if auth else None,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "peer": (session.peer or ("", 0))[1],
            "size": len(data),
        }
        with open(base + ".json.tmp", "w") as f:
            json.dump(record, f, indent=1)
        os.rename(base + ".json.tmp", base + ".json")
        return "250 OK: queued as %06d" % self.count


def make_authenticator(out_dir):
    def authenticator(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword) and USERS.get(auth_data.login) == auth_data.password:
            return AuthResult(success=True, auth_data=auth_data.login)
        # Tests count the passwords a client tries: one line per refusal.
        login = auth_data.login.decode("utf-8", "replace") if isinstance(auth_data, LoginPassword) else ""
        with open(os.path.join(out_dir, "auth-failures.log"), "a") as f:
            f.write("%s %s\n" % (mechanism, login))
        return AuthResult(success=False, handled=False)
    return authenticator


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--smtp-port", type=int, required=True)
    parser.add_argument("--smtps-port", type=int, required=True)
    args = parser.parse_args()

    with open(os.path.join(args.state, "smtp-sink.pid"), "w") as f:
        f.write("%d\n" % os.getpid())

    certs = os.path.join(args.state, "certs")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2

    def load_cert():
        # Loading into the same context changes what new connections on both ports see.
        context.load_cert_chain(os.path.join(certs, "current.crt"), os.path.join(certs, "current.key"))

    load_cert()
    sink = Sink(os.path.join(args.state, "smtp-out"))
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    authenticator = make_authenticator(sink.out_dir)

    def factory(tls_context):
        return lambda: SMTP(sink, hostname="localhost", tls_context=tls_context, loop=loop,
                            authenticator=authenticator, auth_require_tls=False)

    plain = loop.run_until_complete(
        loop.create_server(factory(context), "127.0.0.1", args.smtp_port, reuse_address=True))
    implicit = loop.run_until_complete(
        loop.create_server(factory(None), "127.0.0.1", args.smtps_port, ssl=context, reuse_address=True))
    loop.add_signal_handler(signal.SIGHUP, load_cert)
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.add_signal_handler(signal.SIGINT, loop.stop)
    print("smtp-sink: listening on 127.0.0.1:%d (STARTTLS) and :%d (SMTPS)"
          % (args.smtp_port, args.smtps_port), flush=True)
    loop.run_forever()
    plain.close()
    implicit.close()
    os.unlink(os.path.join(args.state, "smtp-sink.pid"))


if __name__ == "__main__":
    main()
