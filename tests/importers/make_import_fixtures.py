#!/usr/bin/python3
"""Writes the homes the importer tests read: an Apple Mail home, a Thunderbird home and a Eudora
folder, from the programs' documented file layouts (nothing copied from a program).

usage: make_import_fixtures.py OUTDIR [--big N]
OUTDIR/applemail, OUTDIR/thunderbird and OUTDIR/eudora are home folders. With --big N only the
home OUTDIR/big is written: one Thunderbird profile "bench" whose local folder "Big" holds N messages."""
import os
import plistlib
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_fork_fixtures import apple_double, resource_fork, str_list  # noqa: E402


def write(path, data, mode="wb"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode) as f:
        f.write(data)


def message(n, subject, sender="alice@example.org", extra=""):
    return (f"From: Alice <{sender}>\nTo: bob@example.org\nSubject: {subject}\n"
            f"Message-ID: <m{n}@example.org>\n{extra}\nBody of {subject}.\n").encode()


def emlx(msg):
    return str(len(msg)).encode() + b"\n" + msg + b"<?xml version=\"1.0\"?><plist><dict/></plist>\n"


def apple_mail(home):
    lib = os.path.join(home, "Library")
    accounts = [
        {"AccountType": "POPAccount", "AccountName": "Home POP", "EmailAddresses": ["me@pop.example"],
         "FullUserName": "Me", "Hostname": "pop.example", "Username": "me",
         "SMTPIdentifier": "smtp.example:me", "AccountPath": "~/Library/Mail/POP-me@pop.example"},
        {"AccountType": "imapaccount", "AccountName": "Work IMAP", "EmailAddresses": ["me@imap.example"],
         "Hostname": "imap.example", "Username": "me", "SMTPIdentifier": "smtp.imap.example",
         "AccountPath": "~/Library/Mail/IMAP-me@imap.example"},
        {"AccountType": "LocalAccount", "AccountName": "On My Mac", "AccountPath": "~/Library/Mail/Mailboxes"},
        {"AccountType": "IToolsAccount", "AccountName": "Online", "Username": "someone",
         "AccountPath": "~/Library/Mail/Online"},
        {"AccountType": "ExchangeAccount", "AccountName": "Other"},
    ]
    write(os.path.join(lib, "Preferences", "com.apple.mail.plist"),
          plistlib.dumps({"MailAccounts": accounts}, fmt=plistlib.FMT_BINARY))
    pop = os.path.join(lib, "Mail", "POP-me@pop.example")
    write(os.path.join(pop, "INBOX.mbox", "Messages", "1.emlx"), emlx(message(1, "Inbox one")))
    write(os.path.join(pop, "INBOX.mbox", "Messages", "2.emlx"), emlx(message(2, "Inbox two")))
    write(os.path.join(pop, "Work.mbox", "Messages", "1234.emlx"), emlx(message(3, "Work item")))
    write(os.path.join(pop, "Work.mbox", "Messages", "abc.emlx"), emlx(message(4, "No index row")))
    write(os.path.join(pop, "Work.mbox", "Messages", "5.emlx"), b"0\n" + message(5, "Zero length"))
    write(os.path.join(pop, "Work.mbox", "Messages", ".hidden.emlx"), emlx(message(6, "Hidden")))
    local = os.path.join(lib, "Mail", "Mailboxes")
    write(os.path.join(local, "INBOX.mbox", "Messages", "7.emlx"), emlx(message(7, "Local inbox")))
    # The newer layout: numbered folders inside the .mbox hold its messages.
    write(os.path.join(local, "Notes.mbox", "0A1B-2C3D", "Data", "0", "1", "Messages", "8.emlx"),
          emlx(message(8, "Numbered layout")))
    db = sqlite3.connect(os.path.join(lib, "Mail", "Envelope Index"))
    db.execute("create table messages (ROWID integer primary key, read integer, date_received integer)")
    # A date past 2038 needs all 64 bits.
    db.executemany("insert into messages values (?, ?, ?)",
                   [(1, 1, 1167654896), (2, 0, 0), (1234, 1, 4102444800), (7, 1, 1200000000)])
    db.commit()
    db.close()


def thunderbird(home):
    lib = os.path.join(home, ".thunderbird")
    write(os.path.join(lib, "profiles.ini"),
          b"[General]\r\nStartWithLastProfile=1\r\n\r\n[Profile0]\r\nName=default\r\nIsRelative=1\r\n"
          b"Path=abc.default\r\n\r\n[Profile1]\r\nName=second\r\nIsRelative=1\r\nPath=def.second\r\n\r\n"
          b"[Profile2]\r\nName=escape\r\nPath=../../outside\r\n", "wb")
    prefs = [
        ("mail.accountmanager.accounts", "account1,account2,account3,account4,account9"),
        ("mail.account.account1.identities", "id1"), ("mail.account.account1.server", "server1"),
        ("mail.account.account2.identities", "id2"), ("mail.account.account2.server", "server2"),
        ("mail.account.account3.server", "server3"), ("mail.account.account4.server", "server4"),
        ("mail.identity.id1.useremail", "doe@pop.example"), ("mail.identity.id1.fullName", "Doe, John"),
        ("mail.identity.id1.smtpServer", "smtp1"),
        ("mail.identity.id2.useremail", "doe@imap.example"),
        ("mail.server.server1.type", "pop3"), ("mail.server.server1.name", "Doe POP"),
        ("mail.server.server1.hostname", "old.pop.example"), ("mail.server.server1.realhostname", "pop.example"),
        ("mail.server.server1.userName", "doe"),
        ("mail.server.server1.directory-rel", "[ProfD]Mail/pop.example"),
        ("mail.server.server2.type", "IMAP"), ("mail.server.server2.name", "Doe IMAP"),
        ("mail.server.server2.hostname", "imap.example"), ("mail.server.server2.userName", "doe"),
        ("mail.server.server3.type", "none"), ("mail.server.server3.directory-rel", "[ProfD]Mail/Local Folders"),
        ("mail.server.server4.type", "rss"),
        ("mail.smtpserver.smtp1.hostname", "smtp.example"), ("mail.smtpserver.smtp1.username", "doe"),
    ]
    text = "// generated\r\n" + "".join(
        'user_pref("%s", "%s");\r\n' % (k, v.replace('"', '\\"')) for k, v in prefs)
    text += 'user_pref("mail.server.server1.check_time", 10);\r\n'
    write(os.path.join(lib, "abc.default", "prefs.js"), text.encode())
    mail = os.path.join(lib, "abc.default", "Mail")
    inbox = (b"From - Mon Jan 01 12:34:56 2007\nX-Mozilla-Status: 0001\n" + message(10, "TB read")
             + b"\nFrom - Tue Jan 02 10:00:00 2007\nX-Mozilla-Status: 0009\n" + message(11, "TB deleted")
             + b"\nFrom - Wed Jan 03 10:00:00 2007\nX-Mozilla-Status: 0000\n"
             + message(12, "TB unread").replace(b"Body of", b"From - inside the body\nBody of"))
    write(os.path.join(mail, "pop.example", "Inbox"), inbox)
    write(os.path.join(mail, "pop.example", "Inbox.msf"), b"// index\n")
    write(os.path.join(mail, "pop.example", "Inbox.sbd", "Work"),
          b"From - Thu Jan  4 10:00:00 2007\r\n" + message(13, "TB work").replace(b"\n", b"\r\n"))
    write(os.path.join(mail, "Local Folders", "Saved"), b"From - Fri Jan 05 10:00:00 2007\n" + message(14, "TB saved"))
    write(os.path.join(mail, "Local Folders", "Empty"), b"")
    write(os.path.join(lib, "def.second", "prefs.js"),
          b'user_pref("mail.accountmanager.accounts", "account1");\n'
          b'user_pref("mail.account.account1.server", "server1");\n'
          b'user_pref("mail.server.server1.type", "imap");\n'
          b'user_pref("mail.server.server1.name", "Second IMAP");\n'
          b'user_pref("mail.server.server1.hostname", "imap2.example");\n'
          b'user_pref("mail.server.server1.userName", "two");\n')


def pstr(s):
    return bytes([len(s)]) + s


def eudora(home):
    root = os.path.join(home, "Documents", "Eudora Folder")
    settings = os.path.join(root, "Eudora Settings")
    write(settings, b"")
    s1000 = [b""] * 77
    s1000[3] = b"smtp.eudora.example"
    s1000[4] = b"ed@eudora.example"
    s1000[76] = b"Ed \x8eudora"  # Mac OS Roman, not UTF-8
    s700 = [b""] * 44
    s700[20] = b"ed"
    s700[21] = b"pop.eudora.example"
    s700[43] = b""  # POP... empty means unset; "y" means IMAP
    s700[43] = b"n"
    pers = b"\0" * 8 + b"01" + pstr(b"Second")
    pers_same = b"\0" * 8 + b"02" + pstr(b"Same as dominant")
    res = [(b"STR#", 1000, None, str_list(s1000), 0), (b"STR#", 700, None, str_list(s700), 0),
           (b"Pers", 128, None, pers, 0), (b"Pers", 129, None, pers_same, 0),
           (b"ST01", 721, None, pstr(b"second"), 0), (b"ST01", 722, None, pstr(b"imap.eudora.example"), 0),
           (b"ST01", 744, None, pstr(b"y"), 0), (b"ST01", 1005, None, pstr(b"second@eudora.example"), 0),
           (b"ST02", 721, None, pstr(b"ED"), 0), (b"ST02", 722, None, pstr(b"POP.eudora.example"), 0),
           (b"ST02", 744, None, pstr(b"n"), 0)]
    write(os.path.join(root, "._Eudora Settings"), apple_double([(2, resource_fork(res))]))
    write(os.path.join(root, "Attachments Folder", "report.txt"), b"attached text\n")
    gif = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00"
           b",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
    write(os.path.join(root, "Parts Folder", "pic.gif"), gif)
    write(os.path.join(root, "Pictures", "ed.gif"), gif)
    sep = b"From ???@??? Mon Jan 01 10:00:00 2007\n"
    mbox = (sep + b"From: Ed <ed@eudora.example>\nSubject: Short\nMIME-Version: 1.0\n"
            b"Content-Transfer-Encoding: quoted-printable\nMessage-ID: <e1@eudora.example>\n\n"
            b"Caf\x8e plain text\n"
            b"Attachment converted: Macintosh HD:Attachments Folder:report.txt (TEXT/ttxt) (0001)\n\n"
            + sep + b"From: Ed <ed@eudora.example>\nSubject: Html\n"
            b"Message-ID: <e2@eudora.example>\nContent-Type: text/html; charset=\"utf-8\"\n\n"
            b"plain part\n<x-html><!x-stuff base=\"\" charset=\"utf-8\">\n<img src=\"cid:pic1@x\"> hello\n</x-html>\n"
            b"Related: Macintosh HD:Parts Folder:pic.gif\n\n"
            + sep + b"From: Ed <ed@eudora.example>\nSubject: Related only\n"
            b"Message-ID: <e3@eudora.example>\n\nRelated: Macintosh HD:..:..:etc:passwd\n"
            b"Attachment converted: Macintosh HD:Attachments Folder:..\n")
    inbox = os.path.join(root, "Mail Folder", "In")
    write(inbox, mbox)
    toc = bytearray(420 + 220 * 3)
    toc[290] = 0x02                                  # message 0 read
    toc[420:420 + 21] = pstr(b"Short but longer one")
    write(os.path.join(root, "Mail Folder", "._In"), apple_double([(2, resource_fork([(b"TOCF", 1001, None, bytes(toc), 0)]))]))
    write(os.path.join(root, "Mail Folder", "Old:Stuff"), sep + b"From: x@y\nSubject: colon\nMessage-ID: <e4@x>\n\nbody\n")
    write(os.path.join(root, "Mail Folder", "Broken"), b"not a mailbox\n")
    pic = ("Pic:" + os.path.join(root, "Pictures", "ed.gif").lstrip("/").replace("/", ":")).encode()
    write(os.path.join(root, "Eudora Nicknames"),
          b"alias ed ed@eudora.example,ed2@eudora.example\n"
          b"alias \"Jane Q\" jane@example.org\n"
          b"note ed <first:Ed><last:Dora><phone:555-1><fax:555-2><otheremail:ed3@x.example,ED@eudora.example>"
          b"<picture:file:///" + pic.replace(b":", b"/") + b">Friend of\x03the family\n"
          b"note \"Jane Q\" <first:Jane><company:Acme><address:1 Road\x032nd floor><city:Town>\n"
          b"note nobody <first:No>\n")
    write(os.path.join(root, "Nicknames Folder", "Friends"), b"alias ann ann@example.org\nnote ann <first:Ann>\n")


def big(out, n):
    lib = os.path.join(out, "big", ".thunderbird")
    write(os.path.join(lib, "profiles.ini"), b"[Profile0]\nName=bench\nPath=p\n")
    write(os.path.join(lib, "p", "prefs.js"),
          b'user_pref("mail.accountmanager.accounts", "account1");\n'
          b'user_pref("mail.account.account1.server", "server1");\n'
          b'user_pref("mail.server.server1.type", "none");\n'
          b'user_pref("mail.server.server1.directory-rel", "[ProfD]Mail/Local Folders");\n')
    path = os.path.join(lib, "p", "Mail", "Local Folders", "Big")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    line = b"Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt.\n"
    body = line * 40
    with open(path, "wb") as f:
        for i in range(n):
            f.write(b"From - Mon Jan 01 12:34:56 2007\nX-Mozilla-Status: 0001\n")
            f.write(message(100000 + i, "Bulk %d" % i).replace(b"\nBody of", b"\n" + body + b"Body of"))
            f.write(b"\n")


def main():
    # An option in OUTDIR's place once wrote a folder named "--help" beside the caller.
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        sys.stderr.write(__doc__.split("\n\n", 1)[1] + "\n")
        sys.exit(0 if sys.argv[1:2] in (["--help"], ["-h"]) else 2)
    out = sys.argv[1]
    if len(sys.argv) > 3 and sys.argv[2] == "--big":
        big(out, int(sys.argv[3]))
        return
    apple_mail(os.path.join(out, "applemail"))
    thunderbird(os.path.join(out, "thunderbird"))
    eudora(os.path.join(out, "eudora"))


if __name__ == "__main__":
    main()
