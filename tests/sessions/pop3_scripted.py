#!/usr/bin/python3
"""A scripted POP3 server on 127.0.0.1 for what dovecot never does.

usage: pop3_scripted.py MODE[+pipelining] STATE_DIR
  MODE normal   three messages (the second above 32 KiB), each with its UIDL
       nouidl   no UIDL capability and UIDL refused
       dupuidl  the first two messages share one UIDL
       cutretr  RETR of the large message stops midway and the connection drops, until the file
                STATE_DIR/whole exists
  +pipelining   CAPA offers PIPELINING, and a command that came while another was still to be
                answered is logged with " (queued)"
Prints the port on its first line, appends every command to STATE_DIR/commands.log, and keeps
deletions across connections (applied at QUIT).
"""
import os
import socket
import sys
import threading

mode, state = sys.argv[1], sys.argv[2]
pipelining = mode.endswith("+pipelining")
mode = mode.split("+")[0]


def message(n, subject, body_lines):
    head = ("From: Sender {0} <sender{0}@example.org>\r\nTo: tbvtest@localhost\r\nSubject: {1}\r\n"
            "Message-ID: <scripted-{0}@example.org>\r\nDate: Mon, 14 Dec 2026 08:0{0}:00 +0000\r\n\r\n").format(n, subject)
    return (head + "".join(line + "\r\n" for line in body_lines)).encode()


messages = [
    message(1, "Small one", ["first message"]),
    message(2, "Large one", ["line %05d of the large message, long enough to fill the space" % i for i in range(700)]),
    message(3, "Small three", ["third message", ".leading dot"]),
]
uids = ["uid-a", "uid-b", "uid-c"]
if mode == "dupuidl":
    uids[1] = "uid-a"
alive = [True] * len(messages)
lock = threading.Lock()
log = open(os.path.join(state, "commands.log"), "a", buffering=1)


def serve(conn):
    received = [b""]
    deleted = set()

    def readline():
        """The next command line, and whether another had come with it."""
        while b"\n" not in received[0]:
            data = conn.recv(65536)
            if not data:
                return b"", False
            received[0] += data
        line, received[0] = received[0].split(b"\n", 1)
        return line + b"\n", b"\n" in received[0]

    def send(text):
        conn.sendall(text.encode() if isinstance(text, str) else text)

    def numbers():
        return [i for i in range(len(messages)) if alive[i]]

    send("+OK scripted POP3 ready\r\n")
    try:
        while True:
            line, queued = readline()
            if not line:
                return
            words = line.decode(errors="replace").strip().split()
            if not words:
                continue
            cmd = words[0].upper()
            log.write(" ".join(words if cmd != "PASS" else ["PASS", "*"]) + (" (queued)" if pipelining and queued else "") + "\n")
            current = numbers()  # message k (1-based) is messages[current[k - 1]]

            def pick():
                k = int(words[1])
                return current[k - 1] if 1 <= k <= len(current) else None

            if cmd == "CAPA":
                send("+OK\r\nUSER\r\nTOP\r\n" + ("" if mode == "nouidl" else "UIDL\r\n")
                     + ("PIPELINING\r\n" if pipelining else "") + ".\r\n")
            elif cmd in ("USER", "PASS", "NOOP"):
                send("+OK\r\n")
            elif cmd == "STAT":
                send("+OK %d %d\r\n" % (len(current), sum(len(messages[i]) for i in current)))
            elif cmd == "LIST":
                send("+OK\r\n" + "".join("%d %d\r\n" % (k + 1, len(messages[i])) for k, i in enumerate(current)) + ".\r\n")
            elif cmd == "UIDL":
                if mode == "nouidl":
                    send("-ERR no UIDL here\r\n")
                else:
                    send("+OK\r\n" + "".join("%d %s\r\n" % (k + 1, uids[i]) for k, i in enumerate(current)) + ".\r\n")
            elif cmd in ("TOP", "RETR"):
                i = pick()
                if i is None:
                    send("-ERR no such message\r\n")
                    continue
                text = messages[i]
                if cmd == "TOP":
                    text = text[: text.index(b"\r\n\r\n") + 4]
                stuffed = b"".join((b"." + l if l.startswith(b".") else l) for l in text.splitlines(True))
                if cmd == "RETR" and mode == "cutretr" and i == 1 and not os.path.exists(os.path.join(state, "whole")):
                    send(b"+OK\r\n" + stuffed[: len(stuffed) // 2])
                    conn.shutdown(socket.SHUT_RDWR)
                    return
                send(b"+OK\r\n" + stuffed + b".\r\n")
            elif cmd == "DELE":
                i = pick()
                deleted.add(i)
                send("+OK\r\n" if i is not None else "-ERR no such message\r\n")
            elif cmd == "QUIT":
                with lock:
                    for i in deleted:
                        if i is not None:
                            alive[i] = False
                send("+OK bye\r\n")
                return
            else:
                send("-ERR unknown\r\n")
    except (OSError, ValueError):
        pass
    finally:
        conn.close()


def watch_parent(parent):
    """Ends with the test that started it, even when that test crashed."""
    import time
    while os.getppid() == parent:
        time.sleep(1)
    os._exit(0)


threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(8)
print(server.getsockname()[1], flush=True)
while True:
    connection, _ = server.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
