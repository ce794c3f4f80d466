// Media from and to real RTP tools through plain transports of a worker
// process, on 127.0.0.1: ffmpeg sends Opus and VP8 (each stream into a
// comedia transport of its own, RTCP on a second socket), the worker routes
// each to a consumer on a second plain transport, and a second ffmpeg reads
// that through an SDP file and decodes it. With SRTP the same road runs
// through ffmpeg's own SRTP.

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

using namespace PlainTest;

namespace
{
	using namespace FfmpegMedia;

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
			const Stream& stream, const std::string& suffix, uint16_t receiverPort, bool srtp)
		{
			const std::string transportId = "out-" + stream.name + suffix;
			PlainOptions options;
			ConnectOptions connect;

			options.rtcpMux = false;
			options.enableSrtp = srtp;
			options.srtpCryptoSuite = FBS::SrtpParameters::SrtpCryptoSuite::AES_CM_128_HMAC_SHA1_80;
			connect.ip = "127.0.0.1";
			connect.port = receiverPort;
			connect.rtcpPort = static_cast<uint16_t>(receiverPort + 1u);

			if (srtp)
			{
				connect.cryptoSuite = FBS::SrtpParameters::SrtpCryptoSuite::AES_CM_128_HMAC_SHA1_80;
				// What the receiver would send back with; it sends nothing here.
				connect.keyBase64 = "MDEyMzQ1Njc4OWFiY2RlZmdoaWprbG1ub3BxcnN0";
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
