#pragma once

// ffmpeg as the media peer of real-peer tests on 127.0.0.1: the streams it
// encodes (Opus from a sine, VP8 from a test picture), a sender that puts one
// on RTP, a receiver that reads one through an SDP file and writes a framecrc
// line per decoded frame, and the free port pair such a receiver listens on.
//
//   const uint16_t port = FfmpegMedia::FreePortPair();
//   auto receiver = FfmpegMedia::StartReceiver(FfmpegMedia::Vp8Stream,
//     FfmpegMedia::WriteSdp(FfmpegMedia::Vp8Stream, port, dir), dir);
//   ...
//   EXPECT_GE(FfmpegMedia::CountFrames(dir / "vp8.crc"), FfmpegMedia::Vp8Stream.minFrames);

#include <arpa/inet.h>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "tests/Subprocess.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"

namespace FfmpegMedia
{
	// Two consecutive free ports (RTP, then RTCP) for a receiving ffmpeg.
	inline uint16_t FreePortPair()
	{
		for (int attempt { 0 }; attempt < 50; ++attempt)
		{
			PlainTest::PlainPeer rtp;
			const uint16_t port = rtp.Port();

			if (port % 2u != 0u || port == 65534u)
			{
				continue;
			}

			PlainTest::PlainPeer rtcp;
			struct sockaddr_in addr
			{
			};

			addr.sin_family = AF_INET;
			addr.sin_port = htons(static_cast<uint16_t>(port + 1u));
			addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			close(rtcp.fd);
			rtcp.fd = socket(AF_INET, SOCK_DGRAM, 0);

			if (bind(rtcp.fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0)
			{
				return port;
			}
		}

		return 0u;
	}

	// Decoded frames in a framecrc file: one line per frame, comments aside.
	inline size_t CountFrames(const std::filesystem::path& path)
	{
		std::ifstream in(path);
		std::string line;
		size_t frames { 0u };

		while (std::getline(in, line))
		{
			frames += !line.empty() && line[0] != '#' ? 1u : 0u;
		}

		return frames;
	}

	struct Stream
	{
		std::string name;
		PlainTest::Media media;
		// The ffmpeg input and encoder arguments.
		std::vector<std::string> source;
		// The SDP rtpmap of the codec.
		std::string rtpmap;
		const char* sdpMedia;
		size_t minFrames;
	};

	inline const Stream OpusStream { "opus",
																	 PlainTest::Opus(11112222u, 100u),
																	 { "-f", "lavfi", "-i",
																		 "sine=frequency=440:sample_rate=48000:duration=4", "-c:a",
																		 "libopus", "-b:a", "48k" },
																	 "opus/48000/2",
																	 "audio",
																	 60u };

	// libvpx's worker threads spin while they wait: on a busy machine its
	// encoder falls far behind real time unless it keeps to one thread.
	inline const Stream Vp8Stream { "vp8",
																	PlainTest::Vp8(33334444u, 101u),
																	{ "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=4",
																		"-c:v", "libvpx", "-deadline", "realtime", "-threads", "1",
																		"-g", "15", "-b:v", "500k" },
																	"VP8/90000",
																	"video",
																	30u };

	// Where the receiving ffmpeg of the stream listens, described for it in an
	// SDP file in `dir`, with SRTP (AES_CM_128_HMAC_SHA1_80) when a key is given.
	inline std::filesystem::path WriteSdp(
		const Stream& stream, uint16_t port, const std::filesystem::path& dir,
		const std::string& srtpKey = "")
	{
		const auto path = dir / (stream.name + ".sdp");
		std::ofstream sdp(path);

		sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=quorvel\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
		sdp << "m=" << stream.sdpMedia << " " << port << (srtpKey.empty() ? " RTP/AVP " : " RTP/SAVP ")
				<< static_cast<int>(stream.media.payloadType) << "\r\n";
		sdp << "a=rtpmap:" << static_cast<int>(stream.media.payloadType) << " " << stream.rtpmap
				<< "\r\n";

		if (!srtpKey.empty())
		{
			sdp << "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" << srtpKey << "\r\n";
		}

		return path;
	}

	// Decodes 3 s of the stream from its first packet into `dir`/<name>.crc.
	inline std::unique_ptr<Subprocess> StartReceiver(
		const Stream& stream, const std::filesystem::path& sdp, const std::filesystem::path& dir)
	{
		return std::make_unique<Subprocess>(
			std::vector<std::string> { "ffmpeg", "-hide_banner", "-nostdin", "-y", "-protocol_whitelist",
																 "file,udp,rtp,srtp", "-i", sdp.string(), "-t", "3", "-f",
																 "framecrc", (dir / (stream.name + ".crc")).string() },
			dir / (stream.name + "-receiver.log"));
	}

	// Sends the stream in real time to the RTP and RTCP ports, through SRTP
	// (AES_CM_128_HMAC_SHA1_80) when a key is given.
	inline std::unique_ptr<Subprocess> StartSender(
		const Stream& stream, uint16_t rtpPort, uint16_t rtcpPort, const std::filesystem::path& dir,
		const std::string& srtpKey = "")
	{
		std::vector<std::string> args { "ffmpeg", "-hide_banner", "-nostdin", "-re" };

		args.insert(args.end(), stream.source.begin(), stream.source.end());
		args.insert(
			args.end(), { "-ssrc", std::to_string(stream.media.ssrc), "-payload_type",
										std::to_string(stream.media.payloadType), "-f", "rtp" });

		std::string url =
			"rtp://127.0.0.1:" + std::to_string(rtpPort) + "?rtcpport=" + std::to_string(rtcpPort);

		if (!srtpKey.empty())
		{
			args.insert(
				args.end(), { "-srtp_out_suite", "AES_CM_128_HMAC_SHA1_80", "-srtp_out_params", srtpKey });
			url = "s" + url;
		}

		args.push_back(url);

		return std::make_unique<Subprocess>(args, dir / (stream.name + "-sender.log"));
	}
} // namespace FfmpegMedia
