#!/usr/bin/env python3
"""Hostile slow clients against a running lockwarden-service, with one normal client beside them.

SLOW connections (default 1000) send a request line and then trickle header bytes, one every
TRICKLE seconds, never ending their headers; whenever the service cuts one, it connects again at
once, so the service always faces about SLOW of them. They come from 100 loopback addresses
(127.0.1.1 to 127.0.1.100), as many clients would. Meanwhile a normal client asks for a forum
once a second on a new connection from 127.0.0.1. Only loopback addresses are used; every loop
is bounded by the run's length.

Usage: slow_clients.py PORT [--slow N] [--seconds S] [--trickle S]
Prints what the normal client saw: answered requests, their p50, p99 and maximum latency, and
whether every request was answered with p99 under 200 ms.
"""

import argparse
import asyncio
import random
import resource
import socket
import statistics
import threading
import time

SOURCES = [f"127.0.1.{i}" for i in range(1, 101)]


def raise_file_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(hard, max(soft, needed)) if hard != resource.RLIM_INFINITY else max(soft, needed)
    if want > soft:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


class SlowClients:
    def __init__(self, port, count, trickle, stop_at, seconds):
        self.port = port
        self.seconds = seconds
        self.count = count
        self.trickle = trickle
        self.stop_at = stop_at
        self.open = 0
        self.opened = 0
        self.cut = 0
        self.failed = 0

    async def one(self, index):
        source = SOURCES[index % len(SOURCES)]
        await asyncio.sleep(random.uniform(0, self.trickle))
        while time.monotonic() < self.stop_at:
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", self.port, local_addr=(source, 0))
            except OSError:
                self.failed += 1
                await asyncio.sleep(0.5)
                continue
            self.open += 1
            self.opened += 1
            try:
                writer.write(b"GET /forum/forum_bench.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ")
                await writer.drain()
                closed = asyncio.ensure_future(reader.read(1))
                while time.monotonic() < self.stop_at:
                    done, _ = await asyncio.wait({closed}, timeout=self.trickle)
                    if done:
                        self.cut += 1
                        break
                    writer.write(b"a")
                    await writer.drain()
                closed.cancel()
            except (ConnectionError, OSError):
                self.cut += 1
            finally:
                self.open -= 1
                writer.close()
            await asyncio.sleep(0.05)

    async def run(self, ready):
        tasks = [asyncio.ensure_future(self.one(i)) for i in range(self.count)]
        while self.opened < self.count and time.monotonic() < self.stop_at:
            await asyncio.sleep(0.1)
        # The measured run starts once all are open.
        self.stop_at = time.monotonic() + self.seconds
        ready.set()
        await asyncio.gather(*tasks, return_exceptions=True)


def normal_requests(port, ready, clients, results):
    ready.wait(timeout=120)
    request = b"GET /forum/forum_bench.txt?azar=AB12 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
    next_at = time.monotonic()
    while time.monotonic() < clients.stop_at:
        started = time.monotonic()
        status = 0
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(request)
                answer = b""
                while True:
                    data = s.recv(65536)
                    if not data:
                        break
                    answer += data
                if answer.startswith(b"HTTP/1.1 "):
                    status = int(answer[9:12])
        except OSError:
            pass
        results.append((status, time.monotonic() - started))
        next_at += 1.0
        time.sleep(max(0.0, next_at - time.monotonic()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--slow", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--trickle", type=float, default=2.0)
    args = parser.parse_args()

    limit = raise_file_limit(args.slow + 64)
    if limit < args.slow + 16:
        print(f"open file limit {limit} is too low for {args.slow} connections (ulimit -n)")
        return 2

    # The slow clients get a minute to connect.
    clients = SlowClients(args.port, args.slow, args.trickle, time.monotonic() + 60, args.seconds)
    ready = threading.Event()
    results = []
    normal = threading.Thread(target=lambda: normal_requests(args.port, ready, clients, results))
    normal.start()
    sampler_open = []

    async def sample():
        while time.monotonic() < clients.stop_at:
            if ready.is_set():
                sampler_open.append(clients.open)
            await asyncio.sleep(1)

    async def everything():
        await asyncio.gather(clients.run(ready), sample())

    asyncio.run(everything())
    normal.join()

    answered = [latency for status, latency in results if status == 200]
    print(f"slow connections: {args.slow} wanted, open during the run {min(sampler_open or [0])} to "
          f"{max(sampler_open or [0])}, {clients.opened} opened in all, {clients.cut} cut by the service, "
          f"{clients.failed} connects failed; one byte every {args.trickle:g} s")
    print(f"normal client: {len(answered)} of {len(results)} requests answered (200), "
          f"one a second for {args.seconds:g} s")
    if answered:
        ordered = sorted(answered)
        p99 = ordered[min(len(ordered) - 1, int(round(0.99 * (len(ordered) - 1))))]
        print(f"latency ms: p50 {statistics.median(ordered) * 1000:.1f}  p99 {p99 * 1000:.1f}  "
              f"max {ordered[-1] * 1000:.1f}")
        ok = len(answered) == len(results) and p99 < 0.2
    else:
        ok = False
    print("reaches: every request answered, p99 under 200 ms" if ok else
          "misses: every request answered, p99 under 200 ms")
    return 0 if ok else 1


if __name__ == "__main__":
    raise SystemExit(main())
