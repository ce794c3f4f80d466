"""Pages of a headless Chromium (Debian's chromium and chromium-driver, driven
by selenium) that play WebRTC peers of a worker's WebRTC transports.

Usage: chromium-webrtc-peer.py PAGES [noise]

Starts one browser with PAGES pages, each holding chromium-webrtc-peer.html,
prints "ready", then answers commands read one a line from standard input:

    PAGE FUNCTION JSON

runs the page's `FUNCTION(JSON)` (an async function of that file) in page
number PAGE (from 0) and prints one line: "ok RESULT" or "error TEXT". Ends
the browser and exits at the end of the input.

With "noise" the fake camera shows random pixels, which no encoder can
squeeze below the bitrate it is given; else Chromium's own moving pattern.

Run it inside a private network namespace: whatever the browser tries on its
own then stays on this machine.
"""

import os
import pathlib
import sys
import tempfile
import traceback

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

PAGE = pathlib.Path(__file__).with_name("chromium-webrtc-peer.html").as_uri()

FLAGS = [
    "--headless=new",
    # Tests run as root, where the sandbox cannot start.
    "--no-sandbox",
    "--allow-loopback-in-peer-connection",
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    "--disable-background-networking",
    "--disable-gpu",
    "--disable-dev-shm-usage",
    "--disable-extensions",
    "--no-first-run",
    "--autoplay-policy=no-user-gesture-required",
    # A page that is not in front must go on sending and decoding in time.
    "--disable-background-timer-throttling",
    "--disable-renderer-backgrounding",
    "--disable-backgrounding-occluded-windows",
    # Host candidates as addresses, not as mDNS names nobody answers here.
    "--disable-features=WebRtcHideLocalIpsWithMdns",
]

CALL = """
const done = arguments[arguments.length - 1];
window[arguments[0]](JSON.parse(arguments[1])).then(
    (result) => done("ok " + result),
    (error) => done("error " + error));
"""


def write_noise_video(path: str) -> None:
    """One second of 480x272 grey-scale noise at 30 frames per second, which
    the fake camera plays in a loop."""
    width, height, frames = 480, 272, 30
    with open(path, "wb") as video:
        video.write(f"YUV4MPEG2 W{width} H{height} F30:1 Ip A1:1 C420jpeg\n".encode())
        for _ in range(frames):
            video.write(b"FRAME\n")
            video.write(os.urandom(width * height))
            video.write(b"\x80" * (width * height // 2))


def start(pages: int, video: str) -> tuple:
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in FLAGS:
        options.add_argument(flag)
    if video:
        options.add_argument(f"--use-file-for-fake-video-capture={video}")

    # Both named: with no network, selenium must not look for a driver itself.
    driver = webdriver.Chrome(
        service=Service(executable_path="/usr/bin/chromedriver"), options=options
    )
    driver.set_script_timeout(30)
    driver.get(PAGE)
    handles = [driver.current_window_handle]
    for _ in range(1, pages):
        driver.switch_to.new_window("window")
        driver.get(PAGE)
        handles.append(driver.current_window_handle)

    return driver, handles


def main() -> int:
    directory = tempfile.TemporaryDirectory(prefix="quorvel-chromium-")
    video = ""
    if len(sys.argv) > 2 and sys.argv[2] == "noise":
        video = os.path.join(directory.name, "noise.y4m")
        write_noise_video(video)

    driver, handles = start(int(sys.argv[1]), video)

    print("ready", flush=True)

    try:
        for line in sys.stdin:
            page, function, argument = line.rstrip("\n").split(" ", 2)
            try:
                driver.switch_to.window(handles[int(page)])
                result = driver.execute_async_script(CALL, function, argument)
            except Exception as error:  # noqa: BLE001 (the test reads the text)
                result = "error " + " ".join(str(error).split())
            print(result.replace("\n", " "), flush=True)
    except Exception:  # noqa: BLE001
        traceback.print_exc()
        return 1
    finally:
        driver.quit()
        directory.cleanup()

    return 0


if __name__ == "__main__":
    sys.exit(main())
