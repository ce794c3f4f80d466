"""A WebRTC peer played by aiortc against a worker's WebRTC transport on
127.0.0.1.

Usage: aiortc-webrtc-peer.py PORT USERNAME_FRAGMENT PASSWORD SHA256_FINGERPRINT SECONDS [MODE]

Takes an ICE-lite offer built from the transport's parameters (one audio
section the worker receives, Opus as payload type 100), answers it, prints one
line "answer <sha-256 fingerprint> <setup> <audio ssrc> <opus payload type>"
at once, then sends Opus for SECONDS seconds and exits 0 if ICE and DTLS
connected. MODE "answer" (the default) has aiortc answer, so it plays the
DTLS client; MODE "offer" has aiortc offer and the worker's side answer with
a=setup:active, so aiortc plays the DTLS server.
"""

import asyncio
import re
import sys

import aioice.ice
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.mediastreams import AudioStreamTrack

# aioice leaves out loopback addresses when it gathers its host candidates;
# the test runs on 127.0.0.1 only.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]


def description(
    port: int, fragment: str, password: str, fingerprint: str, setup: str, payload_type: str
) -> str:
    lines = [
        "v=0",
        "o=- 1 1 IN IP4 127.0.0.1",
        "s=-",
        "t=0 0",
        "a=ice-lite",
        "a=group:BUNDLE 0",
        "a=msid-semantic: WMS *",
        f"m=audio 9 UDP/TLS/RTP/SAVPF {payload_type}",
        "c=IN IP4 127.0.0.1",
        "a=mid:0",
        "a=recvonly",
        "a=rtcp-mux",
        f"a=rtpmap:{payload_type} opus/48000/2",
        f"a=ice-ufrag:{fragment}",
        f"a=ice-pwd:{password}",
        f"a=fingerprint:sha-256 {fingerprint}",
        f"a=setup:{setup}",
        f"a=candidate:udpcandidate 1 udp 1076302079 127.0.0.1 {port} typ host",
        "a=end-of-candidates",
    ]
    return "\r\n".join(lines) + "\r\n"


async def run(
    port: int, fragment: str, password: str, fingerprint: str, seconds: float, mode: str
) -> int:
    pc = RTCPeerConnection()
    connected = asyncio.Event()

    @pc.on("connectionstatechange")
    def on_state() -> None:
        if pc.connectionState == "connected":
            connected.set()

    pc.addTrack(AudioStreamTrack())

    if mode == "offer":
        await pc.setLocalDescription(await pc.createOffer())
        payload_type = re.search(r"a=rtpmap:(\d+) opus/48000/2", pc.localDescription.sdp).group(1)
        await pc.setRemoteDescription(
            RTCSessionDescription(
                sdp=description(port, fragment, password, fingerprint, "active", payload_type),
                type="answer",
            )
        )
    else:
        payload_type = "100"
        await pc.setRemoteDescription(
            RTCSessionDescription(
                sdp=description(port, fragment, password, fingerprint, "actpass", payload_type),
                type="offer",
            )
        )
        await pc.setLocalDescription(await pc.createAnswer())

    sdp = pc.localDescription.sdp
    answer_fingerprint = re.search(r"a=fingerprint:sha-256 (\S+)", sdp).group(1)
    # The role aiortc plays.
    setup = "passive" if mode == "offer" else re.search(r"a=setup:(\S+)", sdp).group(1)
    ssrc = re.search(r"a=ssrc:(\d+) ", sdp).group(1)

    print(f"answer {answer_fingerprint} {setup} {ssrc} {payload_type}", flush=True)

    try:
        await asyncio.wait_for(connected.wait(), timeout=10)
    except asyncio.TimeoutError:
        print("aiortc: not connected", flush=True)
        await pc.close()
        return 1

    print("aiortc: connected", flush=True)
    await asyncio.sleep(seconds)
    await pc.close()
    return 0


if __name__ == "__main__":
    sys.exit(
        asyncio.run(
            run(
                int(sys.argv[1]),
                sys.argv[2],
                sys.argv[3],
                sys.argv[4],
                float(sys.argv[5]),
                sys.argv[6] if len(sys.argv) > 6 else "answer",
            )
        )
    )
