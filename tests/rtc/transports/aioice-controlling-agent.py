"""The controlling ICE agent of a peer, played by aioice, against a worker's
ICE-lite server on 127.0.0.1.

Usage: aioice-controlling-agent.py PORT USERNAME_FRAGMENT PASSWORD

Checks the server's host candidate 127.0.0.1:PORT with the server's
credentials, nominates the pair once a check succeeds, and then sends one
datagram on it. Exits 0 once ICE completed and the datagram went out.
"""

import asyncio
import sys

import aioice
import aioice.ice

# aioice leaves out loopback addresses when it gathers its host candidates;
# the test runs on 127.0.0.1 only.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

DATAGRAM = b"quorvel ice datagram"


async def run(port: int, fragment: str, password: str) -> None:
    connection = aioice.Connection(ice_controlling=True, components=1, use_ipv6=False)
    # An ICE-lite peer makes no checks of its own: nomination is regular, by a
    # second check once the first one succeeded.
    connection.remote_is_lite = True
    connection.remote_username = fragment
    connection.remote_password = password

    await connection.gather_candidates()
    await connection.add_remote_candidate(
        aioice.Candidate(
            foundation="udpcandidate",
            component=1,
            transport="udp",
            priority=1076302079,
            host="127.0.0.1",
            port=port,
            type="host",
        )
    )
    await connection.add_remote_candidate(None)

    try:
        await asyncio.wait_for(connection.connect(), timeout=5)
        await connection.send(DATAGRAM)
    finally:
        await connection.close()

    print("aioice: ICE completed, datagram sent")


if __name__ == "__main__":
    asyncio.run(run(int(sys.argv[1]), sys.argv[2], sys.argv[3]))
