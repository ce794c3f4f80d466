"""A WebRTC peer played by aiortc against a worker's WebRTC transport on
127.0.0.1, for what aiortc-webrtc-peer.py does not do: receiving media and
data channels.

Usage: aiortc-webrtc-session.py MODE PORT USERNAME_FRAGMENT PASSWORD SHA256_FINGERPRINT ARGS...

aiortc answers an ICE-lite offer built from the transport's parameters, so it
plays the ICE controlling agent and the DTLS client. It prints, one per line:
  "answer <sha-256 fingerprint> <setup> <ssrc of its audio or 0>" at once;
  "aiortc: connected" or "aiortc: failed" when ICE and DTLS end either way;
and then what the mode says. It exits 0 when the mode got what it waited for.

MODE "send" SECONDS: one audio section the worker receives (Opus as payload
type 100); sends for SECONDS once connected.

MODE "receive" SSRC PAYLOAD_TYPE FRAMES: one audio section the worker sends
(Opus as PAYLOAD_TYPE from SSRC). Prints "frames <n>" once FRAMES decoded
frames arrived, or with the count it has after 10 seconds.

MODE "data" MESSAGES: one data section; three negotiated channels:
  "up" (id 1): aiortc sends the text "hello worker" and the bytes 00 01 02 ff
  once it opens;
  "down" (id 2) and "echo" (id 3): every message received is printed as
  "message <label> <text|binary> <hex of its bytes>".
Prints "aiortc: open" when "up" opens and "done" after MESSAGES messages (or
after 10 seconds).
"""

import asyncio
import sys

import aioice.ice
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.mediastreams import AudioStreamTrack

# aioice leaves out loopback addresses when it gathers its host candidates;
# the test runs on 127.0.0.1 only.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

WAIT_SECONDS = 10
UP_MESSAGES = ["hello worker", b"\x00\x01\x02\xff"]


def offer(port: int, fragment: str, password: str, fingerprint: str, section: list) -> str:
    lines = [
        "v=0",
        "o=- 1 1 IN IP4 127.0.0.1",
        "s=-",
        "t=0 0",
        "a=ice-lite",
        "a=group:BUNDLE 0",
        "a=msid-semantic: WMS *",
        *section,
        "c=IN IP4 127.0.0.1",
        "a=mid:0",
        f"a=ice-ufrag:{fragment}",
        f"a=ice-pwd:{password}",
        f"a=fingerprint:sha-256 {fingerprint}",
        "a=setup:actpass",
        f"a=candidate:udpcandidate 1 udp 1076302079 127.0.0.1 {port} typ host",
        "a=end-of-candidates",
    ]
    return "\r\n".join(lines) + "\r\n"


def say(text: str) -> None:
    print(text, flush=True)


async def connect(pc: RTCPeerConnection, sdp: str) -> asyncio.Event:
    settled = asyncio.Event()

    @pc.on("connectionstatechange")
    def on_state() -> None:
        if pc.connectionState in ("connected", "failed", "closed"):
            settled.set()

    await pc.setRemoteDescription(RTCSessionDescription(sdp=sdp, type="offer"))
    return settled


async def answer(pc: RTCPeerConnection, settled: asyncio.Event) -> bool:
    await pc.setLocalDescription(await pc.createAnswer())

    local = pc.localDescription.sdp
    fingerprint = local.split("a=fingerprint:sha-256 ", 1)[1].split()[0]
    setup = local.split("a=setup:", 1)[1].split()[0]
    ssrc = local.split("a=ssrc:", 1)[1].split()[0] if "a=ssrc:" in local else "0"

    say(f"answer {fingerprint} {setup} {ssrc}")

    try:
        await asyncio.wait_for(settled.wait(), timeout=WAIT_SECONDS)
    except asyncio.TimeoutError:
        pass

    if pc.connectionState != "connected":
        say("aiortc: failed")
        return False

    say("aiortc: connected")
    return True


async def send(pc: RTCPeerConnection, credentials: list, args: list) -> int:
    section = [
        "m=audio 9 UDP/TLS/RTP/SAVPF 100",
        "a=recvonly",
        "a=rtcp-mux",
        "a=rtpmap:100 opus/48000/2",
    ]
    pc.addTrack(AudioStreamTrack())
    settled = await connect(pc, offer(*credentials, section))

    if not await answer(pc, settled):
        return 1

    await asyncio.sleep(float(args[0]))
    return 0


async def receive(pc: RTCPeerConnection, credentials: list, args: list) -> int:
    ssrc, payload_type, wanted = args[0], args[1], int(args[2])
    section = [
        f"m=audio 9 UDP/TLS/RTP/SAVPF {payload_type}",
        "a=sendonly",
        "a=rtcp-mux",
        f"a=rtpmap:{payload_type} opus/48000/2",
        f"a=ssrc:{ssrc} cname:worker",
    ]
    tracks: asyncio.Queue = asyncio.Queue()

    @pc.on("track")
    def on_track(track) -> None:
        tracks.put_nowait(track)

    settled = await connect(pc, offer(*credentials, section))

    if not await answer(pc, settled):
        return 1

    frames = 0

    async def count() -> None:
        nonlocal frames
        track = await tracks.get()
        while frames < wanted:
            await track.recv()
            frames += 1

    try:
        await asyncio.wait_for(count(), timeout=WAIT_SECONDS)
    except asyncio.TimeoutError:
        pass

    say(f"frames {frames}")
    return 0 if frames >= wanted else 1


async def data(pc: RTCPeerConnection, credentials: list, args: list) -> int:
    wanted = int(args[0])
    section = [
        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
        "a=sctp-port:5000",
        "a=max-message-size:262144",
    ]
    settled = await connect(pc, offer(*credentials, section))
    up = pc.createDataChannel("up", negotiated=True, id=1)
    received = 0
    all_received = asyncio.Event()

    for label, channel_id in (("down", 2), ("echo", 3)):
        channel = pc.createDataChannel(label, negotiated=True, id=channel_id)

        def on_message(message, label=label) -> None:
            nonlocal received
            kind = "text" if isinstance(message, str) else "binary"
            raw = message.encode() if isinstance(message, str) else message
            say(f"message {label} {kind} {raw.hex()}")
            received += 1
            if received >= wanted:
                all_received.set()

        channel.on("message", on_message)

    @up.on("open")
    def on_open() -> None:
        say("aiortc: open")
        for message in UP_MESSAGES:
            up.send(message)

    if not await answer(pc, settled):
        return 1

    try:
        await asyncio.wait_for(all_received.wait(), timeout=WAIT_SECONDS)
    except asyncio.TimeoutError:
        pass

    say("done")
    return 0 if received >= wanted else 1


async def run(mode: str, credentials: list, args: list) -> int:
    pc = RTCPeerConnection()

    try:
        if mode == "send":
            return await send(pc, credentials, args)
        if mode == "receive":
            return await receive(pc, credentials, args)
        return await data(pc, credentials, args)
    finally:
        await pc.close()


if __name__ == "__main__":
    sys.exit(
        asyncio.run(
            run(
                sys.argv[1],
                [int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]],
                sys.argv[6:],
            )
        )
    )
