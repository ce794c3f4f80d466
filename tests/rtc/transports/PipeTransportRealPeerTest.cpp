// Media from a real sender through a pipe with SRTP between two worker
// processes, to a real receiver, on 127.0.0.1: ffmpeg sends VP8 into a comedia
// plain transport of worker A, whose producer a pipe consumer sends over the
// pipe transport (AEAD_AES_256_GCM) to worker B; there the pipe transport's
// producer, made with the pipe consumer's RTP parameters, is consumed on a
// plain transport towards a second ffmpeg, which decodes it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/OutsideTool.hpp"
#include "tests/Subprocess.hpp"
#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/routing/ConsumeRequests.hpp"
#include "tests/rtc/transports/FfmpegMedia.hpp"
#include "tests/rtc/transports/PipeRequests.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"

namespace
{
	using Method = FBS::Request::Method;
	using Event = FBS::Notification::Event;
	using Suite = FBS::SrtpParameters::SrtpCryptoSuite;

	class PipeTransportRealPeer : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			this->dir = std::filesystem::temp_directory_path() /
									("quorvel-pipe-" + std::to_string(getpid()) + "-" +
									 ::testing::UnitTest::GetInstance()->current_test_info()->name());
			std::filesystem::create_directories(this->dir);

			for (auto* worker : { &this->a, &this->b })
			{
				ASSERT_TRUE(worker->AwaitRunning());
				Request(*worker, Method::WORKER_CREATE_ROUTER, "", PlainTest::CreateRouter("r"));
			}
		}

		void TearDown() override
		{
			for (auto* worker : { &this->a, &this->b })
			{
				worker->Notify(Event::WORKER_CLOSE, "");
				EXPECT_EQ(worker->Wait(), 0);
			}

			std::filesystem::remove_all(this->dir);
		}

		static std::shared_ptr<ReceivedMessage> Request(
			WorkerDriver& worker, Method method, const std::string& handlerId,
			const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			auto response = worker.Request(method, handlerId, body);

			EXPECT_TRUE(response && response->Accepted())
				<< (response ? response->Reason() : "no answer");

			return response;
		}

		// The SRTP-enabled pipe transport "pipe": its port and its key.
		static std::pair<uint16_t, std::string> CreatePipe(WorkerDriver& worker)
		{
			const auto created = Request(
				worker, Method::ROUTER_CREATE_PIPE_TRANSPORT, "r",
				PipeTest::CreatePipe("pipe", PipeTest::PipeOptions(/*sctp*/ false, /*srtp*/ true)));

			if (!created || !created->Accepted())
			{
				return {};
			}

			const auto* dump = created->Body<FBS::PipeTransport::DumpResponse>();

			EXPECT_EQ(dump->srtpParameters()->cryptoSuite(), Suite::AEAD_AES_256_GCM);

			return { dump->tuple()->localPort(), dump->srtpParameters()->keyBase64()->str() };
		}

		static uint64_t PipeStat(WorkerDriver& worker, uint64_t (FBS::Transport::Stats::*field)() const)
		{
			const auto stats = Request(worker, Method::TRANSPORT_GET_STATS, "pipe");

			return (stats->Body<FBS::PipeTransport::GetStatsResponse>()->base()->*field)();
		}

		WorkerDriver a;
		WorkerDriver b;
		std::filesystem::path dir;
	};
} // namespace

TEST_F(PipeTransportRealPeer, FfmpegVp8ThroughAnSrtpPipeBetweenTwoWorkers)
{
	QUORVEL_REQUIRE_TOOL("ffmpeg");

	const auto& stream = FfmpegMedia::Vp8Stream;
	const uint32_t mappedSsrcA { stream.media.ssrc + 5000u };
	const uint32_t mappedSsrcB { stream.media.ssrc + 6000u };

	// Worker A: ffmpeg's comedia transport and its producer.
	PlainTest::PlainOptions inOptions;

	inOptions.rtcpMux = false;
	inOptions.comedia = true;

	const auto in = Request(
		this->a, Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r",
		PlainTest::CreatePlainTransport("in", inOptions));

	ASSERT_TRUE(in && in->Accepted());

	const uint16_t rtpPort = in->Body<FBS::PlainTransport::DumpResponse>()->tuple()->localPort();
	const uint16_t rtcpPort = in->Body<FBS::PlainTransport::DumpResponse>()->rtcpTuple()->localPort();

	Request(
		this->a, Method::TRANSPORT_PRODUCE, "in", PlainTest::Produce("p", stream.media, mappedSsrcA));

	// The pipe: each side decrypts with the key the other one encrypts with.
	const auto [portA, keyA] = CreatePipe(this->a);
	const auto [portB, keyB] = CreatePipe(this->b);

	ASSERT_EQ(keyA.size(), 60u);
	ASSERT_NE(keyA, keyB);
	Request(
		this->a, Method::PIPETRANSPORT_CONNECT, "pipe",
		PipeTest::Connect({ "127.0.0.1", portB, Suite::AEAD_AES_256_GCM, keyB }));
	Request(
		this->b, Method::PIPETRANSPORT_CONNECT, "pipe",
		PipeTest::Connect({ "127.0.0.1", portA, Suite::AEAD_AES_256_GCM, keyA }));

	// The pipe consumer sends the producer's consumable stream as it is, and
	// B's producer is made with the pipe consumer's RTP parameters.
	auto pipeConsumer = ConsumeRequests::Vp8();

	pipeConsumer.consumerId = "pc";
	pipeConsumer.producerId = "p";
	pipeConsumer.type = FBS::RtpParameters::Type::PIPE;
	pipeConsumer.payloadType = stream.media.payloadType;
	pipeConsumer.ssrc = mappedSsrcA;
	pipeConsumer.consumableSsrcs = { mappedSsrcA };
	Request(
		this->a, Method::TRANSPORT_CONSUME, "pipe",
		[&pipeConsumer](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair { FBS::Request::Body::Transport_ConsumeRequest,
												 ConsumeRequests::Write(builder, pipeConsumer).Union() };
		});

	auto piped = stream.media;

	piped.ssrc = mappedSsrcA;
	Request(this->b, Method::TRANSPORT_PRODUCE, "pipe", PlainTest::Produce("p", piped, mappedSsrcB));

	// Worker B: a plain transport to the receiving ffmpeg and a consumer on it.
	const uint16_t receiverPort = FfmpegMedia::FreePortPair();

	ASSERT_NE(receiverPort, 0u);

	PlainTest::PlainOptions outOptions;
	PlainTest::ConnectOptions outConnect(
		"127.0.0.1", receiverPort, static_cast<uint16_t>(receiverPort + 1u));

	outOptions.rtcpMux = false;
	Request(
		this->b, Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r",
		PlainTest::CreatePlainTransport("out", outOptions));
	Request(this->b, Method::PLAINTRANSPORT_CONNECT, "out", PlainTest::Connect(outConnect));

	auto consumed = stream.media;

	consumed.ssrc = stream.media.ssrc + 1000u;
	Request(
		this->b, Method::TRANSPORT_CONSUME, "out", PlainTest::Consume("c", "p", consumed, mappedSsrcB));

	auto receiver = FfmpegMedia::StartReceiver(
		stream, FfmpegMedia::WriteSdp(stream, receiverPort, this->dir), this->dir);
	auto sender = FfmpegMedia::StartSender(stream, rtpPort, rtcpPort, this->dir);

	ASSERT_TRUE(sender->Wait(std::chrono::seconds(90))) << sender->Output();
	EXPECT_EQ(sender->ExitStatus(), 0) << sender->Output();
	ASSERT_TRUE(receiver->Wait(std::chrono::seconds(60))) << receiver->Output();
	EXPECT_GE(FfmpegMedia::CountFrames(this->dir / (stream.name + ".crc")), stream.minFrames)
		<< receiver->Output();

	// The media crossed the pipe: A sent it, B took it in.
	EXPECT_GT(PipeStat(this->a, &FBS::Transport::Stats::rtpBytesSent), 0u);
	EXPECT_GT(PipeStat(this->b, &FBS::Transport::Stats::rtpBytesReceived), 0u);
}
