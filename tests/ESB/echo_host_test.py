"""Tests the example host from outside its process.

Usage: echo_host_test.py PATH/TO/echo_host [EMULATOR...]
"""
import contextlib
import http.client
import os
import random
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

HOST = Path(sys.argv[1]).resolve()
EMULATOR = sys.argv[2:]
PATIENCE = 60
HEADERS = {"CSeq": "7", "Action": "Request", "From": "f", "To": "t", "Dispatch": "d"}
# Wine passes SIGINT on, but not SIGTERM.
STOP_SIGNAL = signal.SIGINT if EMULATOR else signal.SIGTERM
STOP_SECONDS = 2


def free_port():
    """A port that was free a moment ago, outside the range that outgoing connections take."""
    first, last = 32768, 65535
    with contextlib.suppress(OSError):
        first, last = map(int, Path("/proc/sys/net/ipv4/ip_local_port_range").read_text().split())
    # The wider side of the range; a range that leaves no room outside it lets the system choose.
    lowest, highest = (10000, first - 1) if first - 10000 >= 65535 - last else (last + 1, 65535)
    for _ in range(100 if lowest <= highest else 0):
        port = random.randint(lowest, highest)
        with contextlib.suppress(OSError), socket.create_server(("0.0.0.0", port)):
            return port
    with socket.create_server(("127.0.0.1", 0)) as probe:
        return probe.getsockname()[1]


class EchoHostTest(unittest.TestCase):
    def setUp(self):
        self.held = contextlib.ExitStack()
        self.addCleanup(self.held.close)
        # Below the build folder, where a Windows program finds the library.
        self.folder = Path(self.held.enter_context(tempfile.TemporaryDirectory(dir=HOST.parent)))
        shutil.copy(HOST, self.folder)
        shutil.copytree(HOST.parent / "plugins", self.folder / "plugins")
        self.port, self.status_port = free_port(), free_port()
        self.config = self.folder / "ESB.xml"
        self.config.write_text(f"<ESB><GeneralConfig><port>{self.port}</port></GeneralConfig></ESB>")

    def spawn(self, *command, stdin=subprocess.DEVNULL):
        program = subprocess.Popen(command, cwd=self.folder, stdin=stdin, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, bufsize=0)
        self.held.enter_context(program)
        self.held.callback(program.kill)
        return program

    def launch(self, *options, launcher=(), stdin=subprocess.DEVNULL):
        return self.spawn(*launcher, *EMULATOR, self.folder / HOST.name,
                        "--status-port", str(self.status_port), *options, stdin=stdin)

    def expect_line(self, host, text):
        self.assertTrue(select.select([host.stdout], [], [], PATIENCE)[0], "the host is silent")
        self.assertIn(text, host.stdout.readline().decode())

    def skip_to_line(self, program, text):
        deadline = time.monotonic() + PATIENCE
        while (line := program.stdout.readline().decode()) and text not in line:
            self.assertLess(time.monotonic(), deadline, f"no line says {text!r}")
        self.assertIn(text, line)

    def start(self, *options, **how):
        host = self.launch(*options, **how)
        self.expect_line(host, "ready")
        return host

    def expect_exit(self, host, code, text=""):
        host.stdout_text = host.communicate(timeout=PATIENCE)[0].decode()
        self.assertEqual(host.returncode, code, host.stdout_text)
        self.assertIn(text, host.stdout_text)

    def connect(self, port):
        client = http.client.HTTPConnection("127.0.0.1", port, timeout=PATIENCE)
        self.held.callback(client.close)
        client.connect()
        return client

    @staticmethod
    def call(client, command, body=b""):
        client.request("POST", "/" + command, body, {"Cmd": command, **HEADERS})
        response = client.getresponse()
        return response.headers, response.read()

    @staticmethod
    def echo_request(body):
        fields = {"Cmd": "Echo", **HEADERS, "Content-Length": len(body)}
        header = "".join(f"{name}: {value}\r\n" for name, value in fields.items())
        return f"POST /Echo HTTP/1.1\r\n{header}\r\n".encode() + body

    def read_log(self):
        return next((self.folder / "logs").iterdir()).read_text(encoding="gbk")

    def await_log(self, text):
        deadline = time.monotonic() + PATIENCE
        while text not in self.read_log():
            self.assertLess(time.monotonic(), deadline, f"the log lacks {text!r}")
            time.sleep(0.05)

    def test_serves_its_commands_until_it_is_interrupted(self):
        host = self.start("--log", "logs/host")
        client = self.connect(self.port)
        for body in (b"hello", b"", os.urandom(3 << 20)):
            headers, echo = self.call(client, "Echo", body)
            self.assertTrue(echo == body)
            self.assertEqual(dict(headers), {"Cmd": "Echo", "ErrNo": "0", "ErrMsg": "OK",
                                             "Content-Length": str(len(body)), **HEADERS})
        self.assertAlmostEqual(int(self.call(client, "Time")[1]) / 1000, time.time(), delta=PATIENCE)
        client.close()
        self.await_log("the peer 127.0.0.1:")

        host.send_signal(signal.SIGINT)
        self.expect_exit(host, 0)
        log = self.read_log()
        self.assertIn("[Client] 删除 TraderId[127.0.0.1:", log)
        self.assertNotIn("Msg not found", log)

    def test_stopped_under_load_it_sends_each_reply_whole_or_not_at_all(self):
        host = self.start()
        body = os.urandom(8 << 20)
        request = self.echo_request(body)
        replies = [bytearray() for _ in range(12)]
        replying = threading.Event()

        def echo(reply):
            # A peer that the host drops before its reply began gets nothing, which is sound.
            with contextlib.suppress(OSError):
                with socket.create_connection(("127.0.0.1", self.port), timeout=PATIENCE) as peer:
                    peer.sendall(request)
                    while piece := peer.recv(1 << 16):
                        reply.extend(piece)
                        replying.set()

        clients = [threading.Thread(target=echo, args=(reply,)) for reply in replies]
        for client in clients:
            client.start()
        self.assertTrue(replying.wait(PATIENCE), "no reply began")
        stopping = time.monotonic()
        host.send_signal(STOP_SIGNAL)
        self.expect_exit(host, 0)
        self.assertLess(time.monotonic() - stopping, STOP_SECONDS)
        for client in clients:
            client.join(PATIENCE)

        answered = [reply for reply in replies if reply]
        self.assertTrue(answered)
        for reply in answered:
            head, _, echoed = reply.partition(b"\r\n\r\n")
            self.assertIn(f"\r\nContent-Length: {len(body)}\r\n".encode(), head + b"\r\n")
            self.assertEqual(len(echoed), len(body), "a reply was cut")
            self.assertTrue(echoed == body)

    def test_a_second_interrupt_lets_the_stop_go_on(self):
        host = self.start()
        # A reply that its peer does not read holds the stop up for a moment.
        peer = self.held.enter_context(
            socket.create_connection(("127.0.0.1", self.port), timeout=PATIENCE))
        peer.sendall(self.echo_request(b"x" * (8 << 20)))
        peer.recv(1, socket.MSG_PEEK)

        host.send_signal(signal.SIGINT)
        # The status port closes first, once the host has taken the request.
        deadline = time.monotonic() + PATIENCE
        with contextlib.suppress(ConnectionRefusedError):
            while time.monotonic() < deadline:
                socket.create_connection(("127.0.0.1", self.status_port)).close()
                time.sleep(0.01)
        host.send_signal(signal.SIGINT)
        self.expect_exit(host, 0)

    def test_peers_that_reset_hold_up_no_other(self):
        self.start()
        # A connection that its peer resets before the host has taken it fails its accept. Were
        # the host to pause for each, these would keep the next peer waiting for minutes.
        for _ in range(3000):
            with socket.create_connection(("127.0.0.1", self.port), timeout=PATIENCE) as peer:
                peer.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.assertEqual(self.call(self.connect(self.port), "Echo", b"hello")[1], b"hello")

    def test_serves_status_pages_and_files(self):
        (self.folder / "pages").mkdir()
        (self.folder / "pages" / "a.txt").write_text("a page")
        self.start("--doc-root", "pages")
        for path, text in (("/libkmr/version", b"libkmr"), ("/a.txt", b"a page")):
            client = self.connect(self.status_port)
            client.request("GET", path)
            self.assertIn(text, client.getresponse().read())

    def test_closes_an_idle_peer(self):
        self.start("--idle-seconds", "1")
        peer = self.connect(self.port).sock
        peer.settimeout(20)
        with contextlib.suppress(ConnectionResetError):
            self.assertEqual(peer.recv(1), b"")

    def test_lists_its_options_with_their_defaults(self):
        host = self.launch("--help")
        self.expect_exit(host, 0, "Usage")
        lines = host.stdout_text.splitlines()
        for option, default in (("--idle-seconds N", "30"), ("--log PREFIX", "no log"),
                                ("--status-port N", "8801"), ("--doc-root DIR", "html")):
            at = next(i for i, line in enumerate(lines) if line.strip().startswith(option))
            self.assertGreater(len(lines[at]), len(option) + 10, "the option has no meaning")
            self.assertIn(f"(default: {default}", lines[at + 1])

    def test_says_why_it_cannot_start(self):
        self.expect_exit(self.launch("--color", "red"), 2, "--color")
        self.expect_exit(self.launch("--idle-seconds", "1x"), 2, "Usage")
        self.expect_exit(self.launch("--log"), 2, "Usage")
        # Wine names the file by a Windows path.
        config = self.config.name if EMULATOR else str(self.config)
        for address in (("0.0.0.0", self.port), ("127.0.0.1", self.status_port)):
            with socket.create_server(address):
                self.expect_exit(self.launch(), 1, f"port {address[1]}")
                self.expect_exit(self.launch(), 1, "in use (Windows Sockets error 10048)")
        self.config.write_text("<ESB><GeneralConfig><port>x</port></GeneralConfig></ESB>")
        self.expect_exit(self.launch(), 1, f'{config} names no port from 1 to 65535 in '
                                           'GeneralConfig/port: "x"')
        self.config.unlink()
        self.expect_exit(self.launch(), 1, f"cannot read {config}")

    def test_the_caller_of_the_docs_waits_for_the_host(self):
        caller = self.spawn(*EMULATOR, HOST.with_name("caller" + HOST.suffix), str(self.port))
        self.expect_line(caller, "ready")
        self.expect_line(caller, "The peer is away; trying again in 5 seconds.")
        self.start()
        self.skip_to_line(caller, "Hello, bus")
        caller.send_signal(STOP_SIGNAL)
        self.expect_exit(caller, 0)

    @unittest.skipIf(EMULATOR, "Wine passes neither SIGTERM nor a bare terminal on")
    def test_stops_on_q_or_a_signal_and_leaves_the_terminal_as_it_was(self):
        import pty
        import termios

        keyboard, terminal = pty.openpty()
        self.held.callback(os.close, keyboard)
        self.held.callback(os.close, terminal)
        mode = termios.tcgetattr(terminal)
        for stop in (lambda: os.write(keyboard, b"q"), lambda: host.terminate()):
            host = self.start(launcher=["setsid", "--ctty"], stdin=terminal)
            self.expect_line(host, "Enter q or Q to exit!")
            deadline = time.monotonic() + PATIENCE
            while termios.tcgetattr(terminal) == mode and time.monotonic() < deadline:
                time.sleep(0.01)
            stop()
            self.expect_exit(host, 0)
            self.assertEqual(termios.tcgetattr(terminal), mode)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
