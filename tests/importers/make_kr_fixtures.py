#!/usr/bin/python3
"""Writes an earlier-product home folder from the published layouts: users in both locations with
their preference files (PREF resources in AppleDouble "._" files), message stores with binary message
files, "addressbook.dat", "Objects.dat", and a user whose networker file holds a damaged item.
Independent of the C++ readers and writers.

usage: make_kr_fixtures.py OUTDIR [PASSWORD-KEY]
The home folder is OUTDIR/home; single message files for unit tests go to OUTDIR/messages."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_fork_fixtures import apple_double, data_item, resource_fork, write  # noqa: E402

KEY = b"Quennick Kerrowpost"
SUPPORT = "Library/Application Support/Quennick/Kerrowpost Internet/Users"
DOCUMENTS = "Documents/Kerrowpost Pro Data"
PASSWORDS = [b"s3cret-pop", b"master-pw", b"smtp-secret", b"work-pop-pw", b"ldap-pass", b"book-pwd"]


def text(s):
    return data_item(0, b"TEXT", s)


def long_host(v):  # integers of the preference groups and contact records: this machine's order
    return data_item(0, b"long", struct.pack("<i", v))


def long_be(v):
    return data_item(0, b"long", struct.pack(">I", v))


def shor_be(v):
    return data_item(0, b"shor", struct.pack(">H", v))


def shor_host(v):
    return data_item(0, b"shor", struct.pack("<h", v))


def boolean(b):
    return data_item(0, b"bool", bytes([1 if b else 0]))


def rec(members):
    return data_item(2, b"reco", members=list(members.items()))


def lst(items):
    return data_item(1, b"list", members=items)


def scrambled(pw):
    return bytes(c ^ KEY[i % len(KEY)] for i, c in enumerate(pw))


def persona(first, last, email):
    return rec({b"peid": long_be(1), b"firs": text(first), b"last": text(last), b"emai": text(email)})


def account(index, name, pop, pop_host, smtp_host, person, password=b"", smtp_password=b""):
    return rec({
        b"acci": long_be(index), b"accn": text(name), b"mper": person, b"shos": text(smtp_host),
        b"sprt": shor_be(25), b"smus": text(b"\x01"), b"paid": text(pop), b"phos": text(pop_host),
        b"pprt": shor_be(110), b"ppwd": text(scrambled(password)), b"smap": text(scrambled(smtp_password)),
        b"sman": text(pop), b"ExIT": shor_be(0), b"ExIM": boolean(True),
    })


def pref_file(folder, name, groups):
    """groups: list of (resource name, item bytes)."""
    fork = resource_fork([(b"PREF", 128 + i, n.encode("mac_roman"), item, 0) for i, (n, item) in enumerate(groups)])
    write(os.path.join(folder, name), b"")
    info = b"PREF" + b"QnLP" + b"\0" * 24
    write(os.path.join(folder, "._" + name), apple_double([(9, info), (2, fork)]))


def pstr_field(s, width):
    return (bytes([len(s)]) + s).ljust(width, b"\0")


def block(data):
    return struct.pack(">H", len(data)) + data


def form_item(kind, extra=b""):
    item = bytearray(10)
    item[8:10] = struct.pack(">H", kind)
    if kind == 5:  # text field: 21 bytes plus the length byte at 20
        item += b"\0" * 10 + bytes([len(extra)]) + extra
    elif kind == 6:  # checkbox: 13 bytes plus the length byte at 12
        item += b"\0\0" + bytes([len(extra)]) + extra
    elif kind == 1:
        item += b"\0" * 8 + bytes([len(extra)]) + extra
    if len(item) % 2:
        item += b"\0"
    return bytes(item)


def message_file(subject, body, sender=(b"", b"sender@example.com"), to=(b"", b"to@example.com"),
                 enclosures=(), sent=3786825600, received=3786825700, flags=0x21, overrun=False):
    """body: list of text blocks. enclosures: list of (name, data fork, resource fork)."""
    texts = [subject] + list(body)
    items = form_item(1, b"Memo") + form_item(6, b"Urgent") + b"".join(form_item(5, b"Field") for _ in texts)
    fixed = bytearray(328)
    fixed[3] = flags
    fixed[32:36] = struct.pack(">I", received)
    fixed[300:304] = struct.pack(">I", sent)
    fixed[308:310] = struct.pack(">H", len(enclosures))
    fixed[316:318] = struct.pack(">H", 10 + len(items))
    fixed[326:328] = struct.pack(">H", 3 + len(texts) - 1)
    out = bytes(fixed) + items
    out += block(b"unread")
    out += block(pstr_field(to[0], 46) + bytes([len(to[1])]) + to[1])
    out += block(b"")
    out += b"\0\0"  # one checkbox
    for t in texts:
        out += block(t)
    out += b"\0" * 114 + block(pstr_field(sender[0], 46) + bytes([len(sender[1])]) + sender[1])
    offsets = []
    for name, a, b in enclosures:
        offsets.append(len(out))
        head = bytearray(90)
        head[74:78] = struct.pack(">I", 0x7FFFFFF0 if overrun else len(a))
        head[78:82] = struct.pack(">I", len(b))
        out += bytes(head) + a + b
    for (name, _, _), off in zip(enclosures, offsets):
        out += (struct.pack(">I", off) + bytes([len(name)]) + name).ljust(48, b"\0")
    return out


def mailbox(folder, display, messages):
    index = bytearray(40) + bytes([len(display)]) + display + b"\0" * 20
    write(os.path.join(folder, "Message Index"), bytes(index))
    for name, data in messages:
        write(os.path.join(folder, name), data)


def ab_block(object_id, klass, book, record, marker=0xFAFAFAFA, categories=0, sort=b"", words=b""):
    """The header's summary (categories, keywords, three sort slots) as the layout gives it."""
    size = len(record)
    length = ((size + 492) // 512 + 1) * 512
    slots = sort[:15].ljust(16, b"\0") * 3
    head = struct.pack(">IIIIII", marker, length, object_id, klass, book, categories) + b"\0" * 32
    head += words[:255].ljust(256, b"\0") + slots
    head += struct.pack(">I", size)
    return head + record + b"\xff" * (length - 364 - size)


def attr(values, field_type=1, index=0, sort=0):
    m = {b"XX10": long_host(field_type), b"XXX8": lst(values)}
    if index:
        m[b"XXX5"] = long_host(index)
    if sort:
        m[b"XXX6"] = long_host(sort)
    return rec(m)


def contact(object_id, klass, book, attrs):
    return rec({b"XXX1": long_host(object_id), b"XXX2": long_host(klass), b"XXX3": long_host(book),
                b"XXX4": data_item(2, b"reco", members=[(struct.pack(">i", k), v) for k, v in attrs.items()]),
                b"XXX9": boolean(False)})


def recipient(item_id, address):
    return rec({b"itid": long_host(item_id), b"atyp": shor_host(0), b"phrs": text(b""), b"addr": text(address),
                b"enco": long_host(-6), b"watt": text(b"\x01"), b"wnot": boolean(True)})


def people():
    jane = contact(1, 0, 1, {12: attr([text(b"Jane")], index=1, sort=1), 14: attr([text(b"Ro\x8e")], index=1),
                             21: attr([text(b"jane@example.com")], 3, index=3), 25: attr([text(b"+1 555 0100")], 5),
                             30: attr([text(b"1 Main St")], 6), 31: attr([text(b"42")], 6), 32: attr([text(b"Springfield")], 6),
                             36: attr([text(b"19800521")], 10), 11: attr([text(b"met at the fair")], 7),
                             1000: attr([text(b"3")], 10)})
    max_ = contact(2, 0, 1, {12: attr([text(b"Max")]), 14: attr([text(b"Mustermann")]),
                             20: attr([text(b"max@example.com"), text(b"MAX@example.com"), text(b"max@work.example")], 3),
                             36: attr([text(b"1980052")], 10)})
    card = contact(3, 1, 1, {12: attr([text(b"Sales Team")]), 13: attr([text(b"sales@example.com")], 3),
                             15: attr([text(b"ACME")], 2)})
    friends = contact(4, 5, 1, {12: attr([text(b"Friends")]), 13: attr([recipient(1, b"jane@example.com"),
                                                                        recipient(2, b"max@example.com")], 8)})
    other_book = contact(5, 0, 2, {12: attr([text(b"Elsewhere")]), 21: attr([text(b"else@example.com")], 3)})
    return [(1, 0, 1, jane, 1 << 2, b"jane"), (2, 0, 1, max_, 0, b"max"), (3, 1, 1, card, 0, b"sales team"),
            (4, 5, 1, friends, 0, b"friends"), (5, 0, 2, other_book, 0, b"elsewhere")]


def addressbook(path):
    head = struct.pack(">II", 0x4B524142, 512) + b"\0" * 356 + b"\xff" * 148
    body = b""
    for oid, klass, book, record, cats, sort in people():
        body += ab_block(oid, klass, book, record, categories=cats, sort=sort, words=b"\n\t" + sort)
    body += ab_block(9, 0, 1, contact(9, 0, 1, {12: attr([text(b"Deleted")])}), marker=0xFDFDFDFD)
    write(path, head + body)


def objects_dat(path):
    header = bytearray(128)
    header[42:44] = struct.pack(">H", 128)
    header[44:46] = struct.pack(">H", 4)
    header[48:50] = struct.pack(">H", 0x0004)
    out = bytes(header)
    friend = contact(7, 0, 1, {12: attr([text(b"Olga")]), 21: attr([text(b"olga@example.com")], 3)})
    skipped = b"\0" * 12
    for marker, data in ((0x1234, b"\0\0\0\0" + skipped), (0xFAFA, b"PAD!" + friend)):
        out += struct.pack(">HII", marker, 10 + len(data), len(data)) + data
    out += struct.pack(">HII", 0xFFFF, 10, 0)
    write(path, out)


def contact_prefs(folder, books):
    entries = []
    for name, data_id in books:
        entries.append(rec({b"dtyp": shor_host(1), b"name": text(name), b"tabc": boolean(True),
                            b"data": data_item(0, b"long", struct.pack(">i", data_id)),
                            b"pwd ": text(scrambled(b"book-pwd"))}))
    servers = [rec({b"dtyp": shor_host(3), b"name": text(b"Directory"), b"pass": text(b"ldap-pass")})]
    pref_file(folder, "Preferences", [("Free Data ID", long_host(5)), ("Address Books", lst(entries)),
                                      ("Directory Servers", lst(servers))])


def main():
    global KEY
    out = sys.argv[1]
    if len(sys.argv) > 2:
        KEY = sys.argv[2].encode("latin-1")
    home = os.path.join(out, "home")

    # Ann: support folder, a full store, sub-account, personal folders and an address book.
    ann = os.path.join(home, SUPPORT, "Ann")
    accounts = rec({
        b"mPas": text(scrambled(b"master-pw")),
        b"macc": account(0, b"Main", b"ann", b"pop.example.com", b"smtp.example.com",
                         persona(b"Ann", b"Smith", b"ann@example.com"), b"s3cret-pop", b"smtp-secret"),
        b"oacc": lst([account(1, b"Work", b"ann.work", b"pop.work.example", b"smtp.work.example",
                              persona(b"Ann", b"Smith", b"ann@work.example"), b"work-pop-pw"),
                      account(2, b"Unused", b"", b"", b"", persona(b"", b"", b""))]),
    })
    networker = [("Accounts", accounts),
                 ("System", rec({b"wonl": boolean(False), b"rsnd": long_host(2), b"repi": long_host(30)})),
                 ("Send & Receive", rec({b"ddlm": boolean(True), b"dsli": long_host(2048)}))]
    pref_file(os.path.join(ann, "Preferences"), "KR Pro Networker Prefs", networker)
    pref_file(os.path.join(ann, "Preferences"), "KR Pro Client Prefs",
              [("Category", rec({b"cate": lst([rec({b"cinf": text(b"Family"), b"caid": long_host(3)})]),
                                 b"next": long_host(4)}))])
    contact_prefs(os.path.join(ann, "Contacts"), [(b"Main", 1)])
    addressbook(os.path.join(ann, "Contacts", "addressbook.dat"))

    store = os.path.join(ann, "Message Store")
    jpeg = b"\xff\xd8\xff\xe0" + bytes(range(256)) * 3
    mailbox(os.path.join(store, "Inbox"), b"Inbox", [
        ("m0", message_file(b"Caf\x8e talk", [b"First line\rFrom the start\r", b"second block"],
                            sender=(b"Doe|John", b"john@example.com"), to=(b"Ann Smith", b"ann@example.com"))),
        ("m1", message_file(b"One file", [b"see attached"], enclosures=[(b"notes.txt", b"hello notes\n", b"")])),
        ("m2", message_file(b"Two files", [b"two attached"],
                            enclosures=[(b"photo.jpg", jpeg, b""), (b"R\x8esum\x8e \"final\".pdf", b"%PDF-1.4 x", b"")])),
        ("m3", message_file(b"", [b"plain version"], enclosures=[
            (b"RFC_822_Header.txt", b"From: Orig <orig@example.com>\rTo: ann@example.com\rSubject: stored\r"
                                    b"Content-Type: multipart/alternative; boundary=\"XYZ-1\"\r", b""),
            (b"Text01.htm", b"<html><body><p>rich version</p></body></html>\r", b"")])),
        ("m4", message_file(b"Overrun", [b"body kept"], enclosures=[(b"big.bin", b"abc", b"")], overrun=True)),
        ("m5", b"\0" * 300),
    ])
    mailbox(os.path.join(store, "Sent Mail"), b"Sent Mail", [("s0", message_file(b"Sent one", [b"sent body"]))])
    mailbox(os.path.join(store, "Old work"), b"Work/Old", [("w0", message_file(b"Old", [b"old body"]))])
    mailbox(os.path.join(store, "KR SubAccounts", "1", "Inbox"), b"Inbox",
            [("x0", message_file(b"Work mail", [b"work body"]))])
    mailbox(os.path.join(ann, "Personal Folders", "Projects"), b"Projects",
            [("p0", message_file(b"Project", [b"project body"]))])

    # Bob: documents location, only the older contacts file.
    bob = os.path.join(home, DOCUMENTS, "Bob")
    pref_file(os.path.join(bob, "Preferences"), "KR Pro Networker Prefs",
              [("Accounts", rec({b"macc": account(0, b"Main", b"bob", b"pop.bob.example", b"smtp.bob.example",
                                                  persona(b"Bob", b"Jones", b"bob@example.com"))}))])
    contact_prefs(os.path.join(bob, "Contacts"), [(b"Bob's book", 1)])
    objects_dat(os.path.join(bob, "Contacts", "Objects.dat"))

    # Carl: a damaged "Accounts" item (its checksum does not match its type code).
    carl = os.path.join(home, SUPPORT, "Carl")
    bad = bytearray(accounts)
    bad[0] ^= 0x01
    pref_file(os.path.join(carl, "Preferences"), "KR Pro Networker Prefs", [("Accounts", bytes(bad))])

    # Single files for the converter's unit tests.
    msgs = os.path.join(out, "messages")
    write(os.path.join(msgs, "related"), message_file(b"", [b"text body"], enclosures=[
        (b"RFC_822_Header.txt", b"Subject: rel\rContent-type: multipart/related; boundary=REL-9\r", b""),
        (b"Text02.htm", b"<p>x</p>", b"")]))
    write(os.path.join(msgs, "two-attachments"), message_file(b"Both", [b"the body"], enclosures=[
        (b"a.txt", b"aaa", b""), (b"b.png", b"\x89PNG....", b"")]))


if __name__ == "__main__":
    main()
