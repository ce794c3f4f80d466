// Media from and to real RTP tools through plain transports of a worker
// process, on 127.0.0.1: ffmpeg sends Opus and VP8 (each stream into a
// comedia transport of its own, RTCP on a second socket), the worker routes
// each to a consumer on a second plain transport, and a second ffmpeg reads
// that through an SDP file and decodes it. With SRTP the same road runs
// through ffmpeg's own SRTP (AES_CM_128_HMAC_SHA1_80), and through GStreamer's
// srtpenc and srtpdec for AEAD_AES_256_GCM, which ffmpeg lacks.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/OutsideTool.hpp"
#include "tests/Subprocess.hpp"
#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/transports/FfmpegMedia.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"
#include "worker/utils/String.hpp"

using namespace PlainTest;

namespace
{
	using namespace FfmpegMedia;

	// GStreamer takes an SRTP key as a buffer written in hex.
	std::string Hex(const uint8_t* data, size_t length)
	{
		static constexpr char Digits[] { "0123456789abcdef" };
		std::string hex;

		for (size_t i { 0u }; i < length; ++i)
		{
			hex.push_back(Digits[data[i] >> 4]);
			hex.push_back(Digits[data[i] & 0x0Fu]);
		}

		return hex;
	}

	std::string HexFromBase64(const std::string& base64)
	{
		size_t length { 0u };
		const uint8_t* data = Utils::String::Base64Decode(base64, length);

		return Hex(data, length);
	}

	class PlainTransportRealPeer : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			this->dir = std::filesystem::temp_directory_path() /
									("quorvel-plain-" + std::to_string(getpid()) + "-" +
									 ::testing::UnitTest::GetInstance()->current_test_info()->name());
			std::filesystem::create_directories(this->dir);

			ASSERT_TRUE(this->worker.AwaitRunning());
			ASSERT_TRUE(
				this->worker.Request(Method::WORKER_CREATE_ROUTER, "", CreateRouter("r1"))->Accepted());
		}

		void TearDown() override
		{
			this->worker.Notify(Event::WORKER_CLOSE, "");
			EXPECT_EQ(this->worker.Wait(), 0);
			std::filesystem::remove_all(this->dir);
		}

		std::shared_ptr<ReceivedMessage> Request(
			Method method, const std::string& handlerId, const WorkerDriver::RequestBodyBuilder& body)
		{
			auto response = this->worker.Request(method, handlerId, body);

			EXPECT_TRUE(response && response->Accepted())
				<< (response ? response->Reason() : "no answer");

			return response;
		}

		std::filesystem::path
		WriteSdp(const Stream& stream, uint16_t port, const std::string& srtpKey = "")
		{
			return FfmpegMedia::WriteSdp(stream, port, this->dir, srtpKey);
		}

		std::unique_ptr<Subprocess>
		StartReceiver(const Stream& stream, const std::filesystem::path& sdp)
		{
			return FfmpegMedia::StartReceiver(stream, sdp, this->dir);
		}

		std::unique_ptr<Subprocess> StartSender(
			const Stream& stream, uint16_t rtpPort, uint16_t rtcpPort, const std::string& srtpKey = "")
		{
			return FfmpegMedia::StartSender(stream, rtpPort, rtcpPort, this->dir, srtpKey);
		}

		// Creates the receiving side of a stream: a plain transport connected to
		// the receiver's ports, and a consumer of the producer on it. Returns
		// the worker's SRTP key for the receiver (empty without SRTP).
		std::string CreateConsumerSide(
			const Stream& stream, const std::string& suffix, uint16_t receiverPort, bool srtp,
			FBS::SrtpParameters::SrtpCryptoSuite suite =
				FBS::SrtpParameters::SrtpCryptoSuite::AES_CM_128_HMAC_SHA1_80,
			const std::string& receiverKey = "MDEyMzQ1Njc4OWFiY2RlZmdoaWprbG1ub3BxcnN0")
		{
			const std::string transportId = "out-" + stream.name + suffix;
			PlainOptions options;
			ConnectOptions connect;

			options.rtcpMux = false;
			options.enableSrtp = srtp;
			options.srtpCryptoSuite = suite;
			connect.ip = "127.0.0.1";
			connect.port = receiverPort;
			connect.rtcpPort = static_cast<uint16_t>(receiverPort + 1u);

			if (srtp)
			{
				connect.cryptoSuite = suite;
				// What the receiver would send back with; it sends nothing here.
				connect.keyBase64 = receiverKey;
			}

			Request(
				Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1", CreatePlainTransport(transportId, options));

			auto connected = Request(Method::PLAINTRANSPORT_CONNECT, transportId, Connect(connect));
			Media consumed = stream.media;

			consumed.ssrc = stream.media.ssrc + 1000u;
			Request(
				Method::TRANSPORT_CONSUME, transportId,
				Consume(
					"c-" + stream.name + suffix, "p-" + stream.name + suffix, consumed,
					stream.media.ssrc + 5000u));

			if (!srtp || !connected || !connected->Accepted())
			{
				return "";
			}

			return connected->Body<FBS::PlainTransport::ConnectResponse>()
				->srtpParameters()
				->keyBase64()
				->str();
		}

		WorkerDriver worker;
		std::filesystem::path dir;
	};
} // namespace

TEST_F(PlainTransportRealPeer, FfmpegOpusAndVp8RoutedToDecodingFfmpeg)
{
	QUORVEL_REQUIRE_TOOL("ffmpeg");

	struct Running
	{
		const Stream* stream;
		uint16_t rtpPort;
		uint16_t rtcpPort;
		std::unique_ptr<Subprocess> receiver;
		std::unique_ptr<Subprocess> sender;
	};

	std::vector<Running> running;

	for (const auto* stream : { &OpusStream, &Vp8Stream })
	{
		PlainOptions inOptions;

		inOptions.rtcpMux = false;
		inOptions.comedia = true;

		auto created = Request(
			Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1",
			CreatePlainTransport("in-" + stream->name, inOptions));

		ASSERT_TRUE(created && created->Accepted());

		const auto* dump = created->Body<FBS::PlainTransport::DumpResponse>();

		Request(
			Method::TRANSPORT_PRODUCE, "in-" + stream->name,
			Produce("p-" + stream->name, stream->media, stream->media.ssrc + 5000u));

		const uint16_t receiverPort = FreePortPair();

		ASSERT_NE(receiverPort, 0u);
		CreateConsumerSide(*stream, "", receiverPort, false);

		running.push_back({ stream, dump->tuple()->localPort(), dump->rtcpTuple()->localPort(),
												StartReceiver(*stream, WriteSdp(*stream, receiverPort)), nullptr });
	}

	for (auto& item : running)
	{
		item.sender = StartSender(*item.stream, item.rtpPort, item.rtcpPort);
		ASSERT_TRUE(item.sender->Started());
	}

	for (auto& item : running)
	{
		SCOPED_TRACE(item.stream->name);

		// RTP and RTCP come from two sockets: both ends are learnt, in either order.
		EXPECT_NE(
			this->worker.AwaitNotification(
				"in-" + item.stream->name, Event::PLAINTRANSPORT_TUPLE, std::chrono::seconds(10)),
			nullptr);
		EXPECT_NE(
			this->worker.AwaitNotification(
				"in-" + item.stream->name, Event::PLAINTRANSPORT_RTCP_TUPLE, std::chrono::seconds(10)),
			nullptr);
		ASSERT_TRUE(item.sender->Wait(std::chrono::seconds(90))) << item.sender->Output();
		EXPECT_EQ(item.sender->ExitStatus(), 0) << item.sender->Output();
	}

	for (auto& item : running)
	{
		SCOPED_TRACE(item.stream->name);

		// It ends after 3 s of media.
		ASSERT_TRUE(item.receiver->Wait(std::chrono::seconds(60))) << item.receiver->Output();

		const size_t frames = CountFrames(this->dir / (item.stream->name + ".crc"));

		EXPECT_GE(frames, item.stream->minFrames) << item.receiver->Output();

		auto stats = Request(Method::TRANSPORT_GET_STATS, "in-" + item.stream->name, nullptr);

		EXPECT_GT(stats->Body<FBS::PlainTransport::GetStatsResponse>()->base()->rtpBytesReceived(), 0u);
	}
}

TEST_F(PlainTransportRealPeer, FfmpegSrtpInAndOut)
{
	QUORVEL_REQUIRE_TOOL("ffmpeg");

	const Stream& stream = Vp8Stream;
	// 30 bytes of key and salt, as ffmpeg's SRTP takes them.
	const std::string senderKey { "MDEyMzQ1Njc4OWFiY2RlZmdoaWprbG1ub3BxcnN0" };
	PlainOptions inOptions;
	ConnectOptions inConnect;

	inOptions.rtcpMux = false;
	inOptions.comedia = true;
	inOptions.enableSrtp = true;
	inOptions.srtpCryptoSuite = FBS::SrtpParameters::SrtpCryptoSuite::AES_CM_128_HMAC_SHA1_80;
	inConnect.cryptoSuite = FBS::SrtpParameters::SrtpCryptoSuite::AES_CM_128_HMAC_SHA1_80;
	inConnect.keyBase64 = senderKey;

	auto created =
		Request(Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1", CreatePlainTransport("in-vp8", inOptions));

	ASSERT_TRUE(created && created->Accepted());

	const auto* dump = created->Body<FBS::PlainTransport::DumpResponse>();
	const uint16_t rtpPort = dump->tuple()->localPort();
	const uint16_t rtcpPort = dump->rtcpTuple()->localPort();

	Request(Method::PLAINTRANSPORT_CONNECT, "in-vp8", Connect(inConnect));
	Request(
		Method::TRANSPORT_PRODUCE, "in-vp8", Produce("p-vp8", stream.media, stream.media.ssrc + 5000u));

	const uint16_t receiverPort = FreePortPair();

	ASSERT_NE(receiverPort, 0u);

	const std::string receiverKey = CreateConsumerSide(stream, "", receiverPort, true);

	ASSERT_EQ(receiverKey.size(), 40u);

	auto receiver = StartReceiver(stream, WriteSdp(stream, receiverPort, receiverKey));
	auto sender = StartSender(stream, rtpPort, rtcpPort, senderKey);

	ASSERT_TRUE(sender->Wait(std::chrono::seconds(90))) << sender->Output();
	EXPECT_EQ(sender->ExitStatus(), 0) << sender->Output();
	ASSERT_TRUE(receiver->Wait(std::chrono::seconds(60))) << receiver->Output();
	EXPECT_GE(CountFrames(this->dir / "vp8.crc"), stream.minFrames) << receiver->Output();
}

TEST_F(PlainTransportRealPeer, GstreamerAes256GcmInAndOut)
{
	QUORVEL_REQUIRE_TOOL("gst-launch-1.0");

	constexpr auto Suite = FBS::SrtpParameters::SrtpCryptoSuite::AEAD_AES_256_GCM;
	// An I420 frame of the 320x240 picture the receiver writes.
	constexpr size_t FrameSize { 320u * 240u * 3u / 2u };
	const Stream& stream = Vp8Stream;
	// What the consumer side sends: the producer's stream under the consumer's SSRC.
	const uint32_t consumedSsrc { stream.media.ssrc + 1000u };
	// 32 bytes of master key and 12 of master salt.
	uint8_t senderKey[44];

	for (size_t i { 0u }; i < sizeof(senderKey); ++i)
	{
		senderKey[i] = static_cast<uint8_t>(0xA0u + i);
	}

	const std::string senderKeyBase64 = Utils::String::Base64Encode(senderKey, sizeof(senderKey));
	PlainOptions inOptions;
	ConnectOptions inConnect;

	inOptions.comedia = true;
	inOptions.enableSrtp = true;
	inOptions.srtpCryptoSuite = Suite;
	inConnect.cryptoSuite = Suite;
	inConnect.keyBase64 = senderKeyBase64;

	auto created =
		Request(Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1", CreatePlainTransport("in-vp8", inOptions));

	ASSERT_TRUE(created && created->Accepted());

	const uint16_t rtpPort = created->Body<FBS::PlainTransport::DumpResponse>()->tuple()->localPort();

	Request(Method::PLAINTRANSPORT_CONNECT, "in-vp8", Connect(inConnect));
	Request(
		Method::TRANSPORT_PRODUCE, "in-vp8", Produce("p-vp8", stream.media, stream.media.ssrc + 5000u));

	const uint16_t receiverPort = FreePortPair();

	ASSERT_NE(receiverPort, 0u);

	const std::string receiverKey =
		CreateConsumerSide(stream, "", receiverPort, true, Suite, senderKeyBase64);

	// 44 bytes in Base64.
	ASSERT_EQ(receiverKey.size(), 60u);

	const auto frames = this->dir / "vp8.yuv";
	const std::string caps =
		"application/x-srtp,media=(string)video,clock-rate=(int)90000,encoding-name=(string)VP8,"
		"payload=(int)" +
		std::to_string(stream.media.payloadType) + ",ssrc=(uint)" + std::to_string(consumedSsrc) +
		",srtp-key=(buffer)" + HexFromBase64(receiverKey) +
		",srtp-cipher=(string)aes-256-gcm,srtp-auth=(string)null"
		",srtcp-cipher=(string)aes-256-gcm,srtcp-auth=(string)null";
	// It ends after 60 packets: the sender sends about twice as many.
	Subprocess receiver(
		{ "gst-launch-1.0",
			"-q",
			"udpsrc",
			"address=127.0.0.1",
			"port=" + std::to_string(receiverPort),
			"num-buffers=60",
			"caps=" + caps,
			"!",
			"srtpdec",
			"!",
			"rtpvp8depay",
			"!",
			"vp8dec",
			"!",
			"videoconvert",
			"!",
			"video/x-raw,format=I420,width=320,height=240",
			"!",
			"filesink",
			"location=" + frames.string() },
		this->dir / "vp8-receiver.log");
	// Three seconds of live video with a key frame every half second, so that
	// a receiver that misses the start still decodes.
	Subprocess sender(
		{ "gst-launch-1.0",
			"-q",
			"videotestsrc",
			"is-live=true",
			"num-buffers=90",
			"!",
			"video/x-raw,width=320,height=240,framerate=30/1",
			"!",
			"vp8enc",
			"deadline=1",
			"keyframe-max-dist=15",
			"!",
			"rtpvp8pay",
			"pt=" + std::to_string(stream.media.payloadType),
			"ssrc=" + std::to_string(stream.media.ssrc),
			"!",
			"srtpenc",
			"key=" + Hex(senderKey, sizeof(senderKey)),
			"rtp-cipher=aes-256-gcm",
			"rtp-auth=null",
			"rtcp-cipher=aes-256-gcm",
			"rtcp-auth=null",
			"!",
			"udpsink",
			"host=127.0.0.1",
			"port=" + std::to_string(rtpPort) },
		this->dir / "vp8-sender.log");

	ASSERT_TRUE(sender.Started());
	ASSERT_TRUE(receiver.Started());
	ASSERT_TRUE(sender.Wait(std::chrono::seconds(30))) << sender.Output();
	EXPECT_EQ(sender.ExitStatus(), 0) << sender.Output();
	ASSERT_TRUE(receiver.Wait(std::chrono::seconds(10))) << receiver.Output();
	EXPECT_EQ(receiver.ExitStatus(), 0) << receiver.Output();
	ASSERT_TRUE(std::filesystem::exists(frames)) << receiver.Output();
	EXPECT_GE(std::filesystem::file_size(frames) / FrameSize, stream.minFrames) << receiver.Output();

	auto stats = Request(Method::TRANSPORT_GET_STATS, "in-vp8", nullptr);

	EXPECT_GT(stats->Body<FBS::PlainTransport::GetStatsResponse>()->base()->rtpBytesReceived(), 0u);
}
