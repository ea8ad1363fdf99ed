"""Smoke test of the test servers, with the clients of Python's standard library.

usage: /usr/bin/python3 smoke.py STATE_DIR
"""
import imaplib
import json
import os
import poplib
import smtplib
import ssl
import subprocess
import sys
import unittest

STATE = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.environ["TBV_PEERS_DIR"]
HERE = os.path.dirname(os.path.abspath(__file__))


def read_env():
    env = {}
    with open(os.path.join(STATE, "ports.env")) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#") and "=" in line:
                key, value = line.split("=", 1)
                env[key] = value
    return env


ENV = read_env()
HOST = ENV["TBV_PEERS_HOST"]
USER, PASSWORD = ENV["TBV_USER"], ENV["TBV_PASSWORD"]
USER2, PASSWORD2 = ENV["TBV_USER2"], ENV["TBV_PASSWORD2"]


def port(name):
    return int(ENV["TBV_%s_PORT" % name])


def context():
    return ssl.create_default_context(cafile=ENV["TBV_CA_FILE"])


def doveadm(*args, input=None, check=True):
    return subprocess.run(["doveadm", "-c", ENV["TBV_DOVECOT_CONF"], *args], input=input,
                          capture_output=True, check=check)


def sink_files():
    out = ENV["TBV_SMTP_OUT"]
    return sorted(f for f in os.listdir(out) if f.endswith(".json"))


def read_sink(name):
    out = ENV["TBV_SMTP_OUT"]
    with open(os.path.join(out, name)) as f:
        record = json.load(f)
    with open(os.path.join(out, record["eml"]), "rb") as f:
        return record, f.read()


class Dovecot(unittest.TestCase):
    def test_imaps_login(self):
        with imaplib.IMAP4_SSL(HOST, port("IMAPS"), ssl_context=context()) as m:
            self.assertEqual(m.login(USER, PASSWORD)[0], "OK")
            self.assertEqual(m.select("INBOX")[0], "OK")

    def test_imap_starttls_login(self):
        with imaplib.IMAP4(HOST, port("IMAP")) as m:
            self.assertIn("STARTTLS", m.capabilities)
            m.starttls(ssl_context=context())
            self.assertEqual(m.login(USER2, PASSWORD2)[0], "OK")

    def test_wrong_password_is_refused(self):
        with imaplib.IMAP4_SSL(HOST, port("IMAPS"), ssl_context=context()) as m:
            with self.assertRaises(imaplib.IMAP4.error):
                m.login(USER, "wrong")

    def test_pop3s_and_pop3_stls_login(self):
        p = poplib.POP3_SSL(HOST, port("POP3S"), context=context())
        p.user(USER)
        p.pass_(PASSWORD)
        p.quit()
        p = poplib.POP3(HOST, port("POP3"))
        p.stls(context=context())
        p.user(USER)
        p.pass_(PASSWORD)
        p.quit()

    def test_doveadm_delivers_and_kicks(self):
        doveadm("mailbox", "delete", "-u", USER2, "-s", "Smoke", check=False)
        doveadm("mailbox", "create", "-u", USER2, "Smoke")
        message = b"From: a@example.test\r\nSubject: delivered\r\n\r\nbody\r\n"
        doveadm("save", "-u", USER2, "-m", "Smoke", input=message)
        m = imaplib.IMAP4_SSL(HOST, port("IMAPS"), ssl_context=context())
        m.login(USER2, PASSWORD2)
        m.select("Smoke")
        typ, data = m.fetch("1", "(BODY.PEEK[])")
        self.assertEqual(data[0][1], message)
        kicked = doveadm("kick", USER2).stdout.decode()
        self.assertIn(USER2, kicked)
        with self.assertRaises((imaplib.IMAP4.abort, OSError)):
            for _ in range(50):
                m.noop()
        m.shutdown()
        doveadm("mailbox", "delete", "-u", USER2, "-s", "Smoke")


class Sink(unittest.TestCase):
    def test_starttls_auth_message(self):
        before = sink_files()
        # A line starting with a dot travels dot-stuffed and must arrive as written.
        message = b"From: me@example.test\r\nSubject: smoke\r\n\r\n.leading dot\r\n..two\r\nend\r\n"
        with smtplib.SMTP(HOST, port("SMTP")) as s:
            s.starttls(context=context())
            s.login(USER, PASSWORD)
            s.sendmail("me@example.test", ["you@example.test", "other@example.test"], message)
        new = [f for f in sink_files() if f not in before]
        self.assertEqual(len(new), 1)
        record, data = read_sink(new[0])
        self.assertEqual(data, message)
        self.assertEqual(record["mail_from"], "me@example.test")
        self.assertEqual(record["rcpt_tos"], ["you@example.test", "other@example.test"])
        self.assertEqual(record["auth_user"], USER)
        self.assertTrue(record["tls"])
        self.assertEqual(record["size"], len(message))

    def test_smtps_auth_login_and_refusals(self):
        with smtplib.SMTP_SSL(HOST, port("SMTPS"), context=context()) as s:
            with self.assertRaises(smtplib.SMTPAuthenticationError):
                s.login(USER2, "wrong")
            s.user, s.password = USER2, PASSWORD2
            code, _ = s.auth("LOGIN", s.auth_login)
            self.assertEqual(code, 235)
            with self.assertRaises(smtplib.SMTPRecipientsRefused):
                s.sendmail("me@example.test", ["reject-me@example.test"], b"Subject: x\r\n\r\nx\r\n")
            s.sendmail("me@example.test", ["you@example.test"], b"Subject: x\r\n\r\nx\r\n")
        record, _ = read_sink(sink_files()[-1])
        self.assertEqual(record["auth_user"], USER2)
        self.assertTrue(record["tls"])


class Certificates(unittest.TestCase):
    def use_cert(self, name):
        subprocess.run([os.path.join(HERE, "use-cert"), STATE, name], check=True)

    def test_switch_to_wrong_host_and_back(self):
        self.use_cert("wronghost")
        try:
            for make in (lambda: imaplib.IMAP4_SSL(HOST, port("IMAPS"), ssl_context=context()),
                         lambda: smtplib.SMTP_SSL(HOST, port("SMTPS"), context=context())):
                with self.assertRaises(ssl.SSLCertVerificationError):
                    make()
        finally:
            self.use_cert("localhost")
        with imaplib.IMAP4_SSL(HOST, port("IMAPS"), ssl_context=context()) as m:
            self.assertEqual(m.login(USER, PASSWORD)[0], "OK")


if __name__ == "__main__":
    unittest.main(verbosity=2)
