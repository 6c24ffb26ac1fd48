#!/usr/bin/env python3
"""A local HTTPS server for the Wine tests: update server and front end.

Makes a test CA and certificates with openssl in --dir, then listens on
127.0.0.1 (ports chosen by the system) as:
  good       HTTPS with a certificate for localhost and 127.0.0.1 from the CA
  wronghost  HTTPS with a certificate from the CA for another host name
  untrusted  HTTPS with a self-signed certificate
  plain      HTTP
  proxy      an HTTP proxy that tunnels CONNECT and forwards plain requests;
             it tunnels the front end's host, port 443, to the front listener
  front      HTTPS with a certificate from the CA for the front end's host
             (--front-host), for a browser whose resolver maps that host here
and writes ports.json once all of them listen; its "front_spki" is the
Base64 SHA-256 of the front certificate's public key, which a browser can be
told to accept without trusting the CA.

What a path answers comes from routes.json in --dir, read at every request:
  {"/path": {"status": 200, "headers": [["Name", "value"]], "body": "text"
             | "body_file": "file in --dir", "mode": "length" | "close"
             | "chunked", "pieces": 1, "piece_delay": 0.05, "delay": 0.0,
             "header_drip": 0, "drip_delay": 0.2}}
"delay" waits before the answer; "header_drip" sends that many filler
headers first, one every "drip_delay" seconds, so the headers take long to
arrive although bytes keep coming; "pieces" sends the body in that many
pieces, one every "piece_delay" seconds. A path not in the table answers
404, except on the front listener, which serves the files of --site (a
folder path ending in "/" serves index.html).
Every request is appended to requests.jsonl as {"listener", "method",
"target", "headers"} (and "body" for a POST, which answers 204 unless a
route says otherwise).

Programs that must trust the server as they are find its CA in ca.pem in
--dir, for the machine's trusted roots; the updater's own tests use the
updater's certificate relaxation instead. The server ends when the file
"stop" appears in --dir, or after --lifetime seconds; it then writes
"stopped".
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import select
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

LOCK = threading.Lock()


def der_item(data, at):
    """The content and the end of the DER item at `at`."""
    length = data[at + 1]
    at += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    return data[at:at + length], at + length


def signature_is_full_width(folder, name):
    """Whether r and s of the certificate's ECDSA signature both take all 32
    bytes. Wine's check of such a signature puts r and s side by side at the
    length each is written in, so one with a leading zero byte (about one
    signature in 128) fails to verify, and the TLS handshake with it."""
    der = subprocess.run(["openssl", "x509", "-in", name + ".pem", "-outform", "der"], cwd=folder, check=True,
                         capture_output=True).stdout
    certificate, _ = der_item(der, 0)
    _, at = der_item(certificate, 0)  # the signed part
    _, at = der_item(certificate, at)  # the signature's algorithm
    bits, _ = der_item(certificate, at)
    pair, _ = der_item(bits[1:], 0)
    r, at = der_item(pair, 0)
    s, _ = der_item(pair, at)
    return all(len(value.lstrip(b"\0")) == 32 for value in (r, s))


def make_certificates(folder, front_host):
    # Elliptic-curve keys: Wine checks their signatures through its
    # complete CNG path, and they are quick to make.
    def run(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    # A signature is drawn at random each time it is made.
    def make(name, *args):
        for _ in range(64):
            run(*args)
            if signature_is_full_width(folder, name):
                return
        raise RuntimeError("no full-width signature for " + name)

    if os.path.exists(os.path.join(folder, "ca.pem")):
        return
    make("ca", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
         "-subj", "/CN=Brevix Updater Test CA", "-keyout", "ca.key", "-out", "ca.pem",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name, san in (("good", "DNS:localhost,IP:127.0.0.1"), ("wronghost", "DNS:wrong.example"),
                      ("front", "DNS:" + front_host)):
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=" + san.split(",")[0].split(":")[1],
            "-keyout", name + ".key", "-out", name + ".csr")
        with open(os.path.join(folder, name + ".ext"), "w") as ext:
            ext.write("subjectAltName=" + san + "\nextendedKeyUsage=serverAuth\n"
                      "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n")
        make(name, "x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
             "-days", "2", "-extfile", name + ".ext", "-out", name + ".pem")
    make("untrusted", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
         "-keyout", "untrusted.key", "-out", "untrusted.pem")


def public_key_hash(folder, name):
    key = subprocess.run(["openssl", "x509", "-in", os.path.join(folder, name + ".pem"), "-pubkey", "-noout"],
                         check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key, check=True,
                         capture_output=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode("ascii")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    listener = "?"
    folder = "."
    site = None

    def log_message(self, *args):
        pass

    def record(self, body=None):
        entry = {"listener": self.listener, "method": self.command, "target": self.path,
                 "headers": [[k, v] for k, v in self.headers.items()]}
        if body is not None:
            entry["body"] = body.decode("utf-8", "replace")
        with LOCK:
            with open(os.path.join(self.folder, "requests.jsonl"), "a") as log:
                log.write(json.dumps(entry) + "\n")

    def do_GET(self):
        self.record()
        if self.listener == "proxy":
            return self.forward()
        try:
            with open(os.path.join(self.folder, "routes.json")) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        # A request may name its target in absolute form (servers must take
        # it); the routes go by path.
        target = self.path
        if target.startswith(("http://", "https://")):
            target = "/" + target.split("://", 1)[1].partition("/")[2]
        route = routes.get(target) or routes.get(target.split("?")[0])
        if route is None:
            route = self.site_file(target.split("?")[0]) or {"status": 404, "body": ""}
        if "site_file" in route:
            with open(route["site_file"], "rb") as f:
                body = f.read()
        elif "body_file" in route:
            with open(os.path.join(self.folder, route["body_file"]), "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode("utf-8")
        time.sleep(route.get("delay", 0.0))
        mode = route.get("mode", "length")
        self.send_response(route.get("status", 200))
        for number in range(route.get("header_drip", 0)):
            self.flush_headers()
            time.sleep(route.get("drip_delay", 0.2))
            self.send_header("X-Drip-%d" % number, "x")
        for name, value in route.get("headers", []):
            self.send_header(name, value)
        if mode == "length":
            self.send_header("Content-Length", str(len(body)))
        elif mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        pieces = max(1, route.get("pieces", 1))
        size = max(1, (len(body) + pieces - 1) // pieces)
        for start in range(0, len(body), size):
            piece = body[start:start + size]
            if mode == "chunked":
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            else:
                self.wfile.write(piece)
            self.wfile.flush()
            if pieces > 1:
                time.sleep(route.get("piece_delay", 0.05))
        if mode == "chunked":
            self.wfile.write(b"0\r\n\r\n")

    TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
             ".css": "text/css; charset=utf-8", ".json": "application/json", ".svg": "image/svg+xml",
             ".png": "image/png", ".ico": "image/x-icon"}

    def site_file(self, path):
        if self.listener != "front" or not self.site:
            return None
        relative = urllib.parse.unquote(path).lstrip("/")
        if relative == "" or relative.endswith("/"):
            relative += "index.html"
        full = os.path.realpath(os.path.join(self.site, relative))
        root = os.path.realpath(self.site)
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return None
        kind = self.TYPES.get(os.path.splitext(full)[1], "application/octet-stream")
        return {"status": 200, "site_file": full,
                "headers": [["Content-Type", kind], ["Cache-Control", "no-store"]]}

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.record(body)
        try:
            with open(os.path.join(self.folder, "routes.json")) as f:
                route = json.load(f).get("POST " + self.path.split("?")[0])
        except (OSError, ValueError):
            route = None
        route = route or {"status": 204}
        answer = route.get("body", "").encode("utf-8")
        self.send_response(route.get("status", 204))
        for name, value in route.get("headers", []):
            self.send_header(name, value)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def forward(self):
        # A plain request through the proxy: fetch the absolute target.
        import urllib.request
        try:
            with urllib.request.urlopen(self.path, timeout=10) as answer:
                body = answer.read()
                status = answer.status
        except Exception as error:  # noqa: BLE001 - any failure is a 502
            body, status = str(error).encode(), 502
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_CONNECT(self):
        self.record()
        host, _, port = self.path.rpartition(":")
        # The front end's host is this server's front listener, for a
        # program whose requests go through the proxy, as it is for a
        # browser whose resolver maps it here.
        if host.lower() == FRONT["host"] and port == "443":
            host, port = "127.0.0.1", FRONT["port"]
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except OSError:
            self.send_error(502)
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.close_connection = True
        client = self.connection
        sockets = [client, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 30)
                if not readable:
                    break
                for source in readable:
                    data = source.recv(65536)
                    if not data:
                        return
                    (upstream if source is client else client).sendall(data)
        finally:
            upstream.close()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that gave up (a time-out) leaves its answer half sent.
        if isinstance(sys.exc_info()[1], OSError):
            return
        super().handle_error(request, client_address)


def serve(name, folder, certificate, site=None):
    handler = type("Handler_" + name, (Handler,), {"listener": name, "folder": folder, "site": site})
    server = Server(("127.0.0.1", 0), handler)
    if certificate:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(folder, certificate + ".pem"), os.path.join(folder, certificate + ".key"))
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--lifetime", type=float, default=1200.0)
    parser.add_argument("--front-host", default="meet.brevix.example")
    parser.add_argument("--site", help="folder the front listener serves")
    options = parser.parse_args()
    folder = options.dir
    os.makedirs(folder, exist_ok=True)
    make_certificates(folder, options.front_host)
    try:
        return run(folder, options)
    finally:
        open(os.path.join(folder, "stopped"), "w").close()


# The front end's host and the port of the listener that stands in for it.
FRONT = {"host": None, "port": None}


def run(folder, options):
    ports = {
        "good": serve("good", folder, "good"),
        "wronghost": serve("wronghost", folder, "wronghost"),
        "untrusted": serve("untrusted", folder, "untrusted"),
        "plain": serve("plain", folder, None),
        "proxy": serve("proxy", folder, None),
        "front": serve("front", folder, "front", options.site),
        "front_spki": public_key_hash(folder, "front"),
    }
    FRONT.update(host=options.front_host.lower(), port=ports["front"])
    temporary = os.path.join(folder, "ports.json.part")
    with open(temporary, "w") as f:
        json.dump(ports, f)
    os.replace(temporary, os.path.join(folder, "ports.json"))
    end = time.monotonic() + options.lifetime
    while time.monotonic() < end and not os.path.exists(os.path.join(folder, "stop")):
        time.sleep(0.2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
