// A WebRTC peer that stops mid-stream without closing anything, against a
// worker process over real UDP on 127.0.0.1: the streams of its simulcast
// producer lose their score 1.5 s after their last media packet, its
// single-encoding producer keeps its score, ICE consent expires after the
// transport's consent timeout and the transport reports ICE disconnected,
// while another flow of the same router goes on; the worker then closes with
// status 0 and nothing on standard error (AddressSanitizer included).
//
// ICE consent cannot expire sooner than 10 s (the ICE server raises any
// shorter timeout to that) and the worker's clock is the real one, so this
// one test waits that long.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/routing/ProducerHelpers.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"
#include "tests/rtc/transports/PlainRelay.hpp"
#include "tests/rtc/transports/WebRtcMediaPeer.hpp"
#include "tests/rtc/transports/WebRtcPeer.hpp"
#include "worker/DepLibSRTP.hpp"
#include "worker/utils/Crypto.hpp"

using namespace WebRtcTest;

namespace
{
	using Clock = std::chrono::steady_clock;
	using std::chrono::milliseconds;

	constexpr uint8_t Vp8PayloadType { 96u };
	constexpr uint32_t SimulcastSsrcs[] { 1001u, 1002u };
	constexpr uint32_t SimulcastMappedSsrcs[] { 5001u, 5002u };
	constexpr uint8_t ConsentTimeoutSec { 10u };
	constexpr milliseconds InactivityTimeout { 1500 };

	// A VP8 payload: descriptor with a 15-bit picture id, then a key-frame
	// payload header.
	std::vector<uint8_t> Vp8Payload(uint16_t pictureId)
	{
		std::vector<uint8_t> payload { 0x90,
																	 0x80,
																	 static_cast<uint8_t>(0x80 | (pictureId >> 8)),
																	 static_cast<uint8_t>(pictureId),
																	 0x00,
																	 0x9D,
																	 0x01,
																	 0x2A };

		payload.resize(200u, 0x55);

		return payload;
	}

	std::vector<uint8_t> Vp8Packet(uint32_t ssrc, uint16_t seq)
	{
		auto packet = PlainTest::RtpPacket(Vp8PayloadType, seq, 3000u * seq, ssrc, 0u);
		const auto payload = Vp8Payload(seq);

		packet.insert(packet.end(), payload.begin(), payload.end());

		return packet;
	}

	ProducerHelpers::Description SimulcastVp8()
	{
		ProducerHelpers::Description description;

		description.codecs = { { "video/VP8", Vp8PayloadType, 90000u, {}, { { "nack", "pli" } } } };
		description.codecMappings = { { Vp8PayloadType, Vp8PayloadType } };

		for (size_t i { 0u }; i < 2u; ++i)
		{
			description.encodings.push_back({ SimulcastSsrcs[i], "", std::nullopt, "", false });
			description.encodingMappings.push_back(
				{ SimulcastSsrcs[i], std::nullopt, SimulcastMappedSsrcs[i] });
		}

		return description;
	}

	WorkerDriver::RequestBodyBuilder
	Produce(const std::string& producerId, const ProducerHelpers::Description& description)
	{
		return [producerId, description](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair { Body::Transport_ProduceRequest,
												 ProducerHelpers::Build(builder, producerId, description).Union() };
		};
	}

	// The scores of a PRODUCER_SCORE notification, by encoding index.
	std::vector<uint8_t> ScoresOf(const ReceivedMessage& message)
	{
		std::vector<uint8_t> scores;

		for (const auto* score :
				 *message.Notification()->body_as_Producer_ScoreNotification()->scores())
		{
			if (score->encodingIdx() >= scores.size())
			{
				scores.resize(score->encodingIdx() + 1u);
			}

			scores[score->encodingIdx()] = score->score();
		}

		return scores;
	}

	// A flow of another endpoint of the router, through plain transports: sends
	// a packet every 5 ms and counts what its receiver gets, until stopped.
	class SteadyFlow
	{
	public:
		SteadyFlow() = default;
		// A failed assertion leaves the test while the flow runs.
		~SteadyFlow() { Stop(); }
		SteadyFlow(const SteadyFlow&) = delete;
		SteadyFlow& operator=(const SteadyFlow&) = delete;

		void Start(uint16_t port)
		{
			this->inPort = port;
			this->thread = std::thread([this]() { Run(); });
		}

		// Stops sending and waits a little for what is still on its way.
		void Stop()
		{
			this->stopping = true;

			if (this->thread.joinable())
			{
				this->thread.join();
			}
		}

		uint16_t ReceiverPort() const { return this->receiver.Port(); }
		uint64_t Sent() const { return this->sent; }
		uint64_t Received() const { return this->received; }

	private:
		void Run()
		{
			uint16_t seq { 0u };

			while (!this->stopping)
			{
				++seq;
				this->sender.SendTo(
					this->inPort, PlainTest::RtpPacket(100u, seq, 960u * seq, PlainTest::RelaySenderSsrc));
				++this->sent;

				while (const auto datagram = this->receiver.Receive(milliseconds(5)))
				{
					Count(*datagram);
				}
			}

			const auto deadline = Clock::now() + milliseconds(1000);

			while (this->received < this->sent && Clock::now() < deadline)
			{
				if (const auto datagram = this->receiver.Receive(milliseconds(50)))
				{
					Count(*datagram);
				}
			}
		}

		// The consumer's sender reports are not the flow's packets.
		void Count(const std::vector<uint8_t>& datagram)
		{
			const bool rtcp = datagram.size() >= 2u && (datagram[1] & 0xE0u) == 0xC0u;

			this->received += rtcp ? 0u : 1u;
		}

		uint16_t inPort { 0u };
		PlainTest::PlainPeer sender;
		PlainTest::PlainPeer receiver;
		std::thread thread;
		std::atomic<bool> stopping { false };
		std::atomic<uint64_t> sent { 0u };
		std::atomic<uint64_t> received { 0u };
	};

	class WebRtcTransportVanishingPeer : public ::testing::Test
	{
	protected:
		WebRtcTransportVanishingPeer()
				: worker({ "--logLevel=warn", "--logTags=rtp", "--logTags=score", "--logTags=ice" })
		{
		}

		void SetUp() override
		{
			// The peer signs its STUN requests and protects its media here.
			Utils::Crypto::ClassInit();
			DepLibSRTP::ClassInit();

			ASSERT_TRUE(this->worker.AwaitRunning());
		}

		void TearDown() override
		{
			this->worker.Notify(Event::WORKER_CLOSE, "");
			EXPECT_EQ(this->worker.Wait(), 0);
			// No stray handle, no sanitizer report, no leak.
			EXPECT_EQ(this->worker.Stderr(), "");

			DepLibSRTP::ClassDestroy();
			Utils::Crypto::ClassDestroy();
		}

		std::shared_ptr<ReceivedMessage> Request(
			Method method, const std::string& handlerId,
			const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			auto response = this->worker.Request(method, handlerId, body);

			EXPECT_NE(response, nullptr);
			EXPECT_TRUE(response && response->Accepted()) << (response ? response->Reason() : "");

			return response;
		}

		// The score of the first stream of the producer, from its statistics.
		uint8_t StreamScore(const std::string& producerId)
		{
			auto stats = Request(Method::PRODUCER_GET_STATS, producerId);
			const auto* list = stats->Body<FBS::Producer::GetStatsResponse>()->stats();

			EXPECT_EQ(list->size(), 1u);

			return list->Get(0)->data_as_RecvStats()->base()->data_as_BaseStats()->score();
		}

		WorkerDriver worker;
	};
} // namespace

TEST_F(WebRtcTransportVanishingPeer, ScoresDropConsentExpiresOthersFlow)
{
	SteadyFlow flow;
	// The other endpoint's flow: router "r1", plain transports and a consumer.
	const auto relay = PlainTest::SetUpRelay(this->worker, { flow.ReceiverPort() }, {});

	ASSERT_TRUE(relay.error.empty()) << relay.error;

	auto created = Request(
		Method::ROUTER_CREATE_WEBRTC_TRANSPORT, "r1",
		CreateWebRtcTransport("w1", { Listen {} }, ConsentTimeoutSec));
	const auto* transport = created->Body<FBS::WebRtcTransport::DumpResponse>();
	WebRtcMediaPeer peer;
	const auto opus = ProducerHelpers::OpusAudio();
	const uint32_t opusSsrc = *opus.encodings[0].ssrc;

	Request(Method::WEBRTCTRANSPORT_CONNECT, "w1", peer.ConnectRequest());
	Request(Method::TRANSPORT_PRODUCE, "w1", Produce("sim", SimulcastVp8()));
	Request(Method::TRANSPORT_PRODUCE, "w1", Produce("single", opus));

	const auto iceStart = Clock::now();

	ASSERT_TRUE(peer.ConnectIce(
		transport->iceCandidates()->Get(0)->port(),
		transport->iceParameters()->usernameFragment()->str(),
		transport->iceParameters()->password()->str()));
	ASSERT_TRUE(peer.ConnectDtls());

	auto dtlsState = this->worker.AwaitNotification("w1", Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE);

	ASSERT_NE(dtlsState, nullptr);
	ASSERT_EQ(
		dtlsState->Notification()->body_as_WebRtcTransport_DtlsStateChangeNotification()->dtlsState(),
		FBS::WebRtcTransport::DtlsState::CONNECTING);
	dtlsState = this->worker.AwaitNotification("w1", Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE);
	ASSERT_NE(dtlsState, nullptr);
	ASSERT_EQ(
		dtlsState->Notification()->body_as_WebRtcTransport_DtlsStateChangeNotification()->dtlsState(),
		FBS::WebRtcTransport::DtlsState::CONNECTED);

	flow.Start(relay.inPort);

	// Media on both simulcast encodings and the audio stream, then silence: no
	// BYE, no DTLS close, no more STUN.
	constexpr uint16_t Packets { 25u };

	for (uint16_t seq { 1u }; seq <= Packets; ++seq)
	{
		peer.SendRtp(Vp8Packet(SimulcastSsrcs[0], seq));
		peer.SendRtp(Vp8Packet(SimulcastSsrcs[1], seq));
		peer.SendRtp(PlainTest::RtpPacket(opus.codecs[0].payloadType, seq, 960u * seq, opusSsrc));
	}

	const auto lastMedia = Clock::now();

	// Each new stream announces itself with its first score, 10.
	auto score = this->worker.AwaitNotification("single", Event::PRODUCER_SCORE);

	ASSERT_NE(score, nullptr);
	EXPECT_EQ(ScoresOf(*score), std::vector<uint8_t> { 10u });
	score = this->worker.AwaitNotification("sim", Event::PRODUCER_SCORE);
	ASSERT_NE(score, nullptr);
	EXPECT_EQ(ScoresOf(*score), std::vector<uint8_t> { 10u });
	score = this->worker.AwaitNotification("sim", Event::PRODUCER_SCORE);
	ASSERT_NE(score, nullptr);
	EXPECT_EQ(ScoresOf(*score), (std::vector<uint8_t> { 10u, 10u }));

	// Both simulcast streams go silent together and fall to 0, each with its
	// own score event.
	std::vector<uint8_t> scores { 10u, 10u };

	while (scores != std::vector<uint8_t> { 0u, 0u })
	{
		score = this->worker.AwaitNotification("sim", Event::PRODUCER_SCORE, milliseconds(5000));

		ASSERT_NE(score, nullptr) << "simulcast scores still " << int { scores[0] } << ", "
															<< int { scores[1] };
		scores = ScoresOf(*score);
	}

	EXPECT_GE(Clock::now() - lastMedia, InactivityTimeout - milliseconds(100));
	EXPECT_TRUE(
		this->worker.AwaitLog("RTP inactivity detected, resetting score to 0", milliseconds(0)));

	// Consent: one Binding request at the start, none since.
	auto iceState = this->worker.AwaitNotification(
		"w1", Event::WEBRTCTRANSPORT_ICE_STATE_CHANGE, milliseconds(ConsentTimeoutSec * 1000 + 5000));

	ASSERT_NE(iceState, nullptr);
	EXPECT_EQ(
		iceState->Notification()->body_as_WebRtcTransport_IceStateChangeNotification()->iceState(),
		FBS::WebRtcTransport::IceState::COMPLETED);
	iceState = this->worker.AwaitNotification(
		"w1", Event::WEBRTCTRANSPORT_ICE_STATE_CHANGE, milliseconds(ConsentTimeoutSec * 1000 + 5000));
	ASSERT_NE(iceState, nullptr);
	EXPECT_EQ(
		iceState->Notification()->body_as_WebRtcTransport_IceStateChangeNotification()->iceState(),
		FBS::WebRtcTransport::IceState::DISCONNECTED);
	EXPECT_GE(Clock::now() - iceStart, std::chrono::seconds(ConsentTimeoutSec) - milliseconds(100));
	EXPECT_TRUE(this->worker.AwaitLog(
		"ICE consent expired due to timeout, moving to 'disconnected' state", milliseconds(0)));

	const uint64_t receivedAtDisconnect = flow.Received();

	// The single-encoding producer has no inactivity check: its score stays
	// where the stream left it, and it never reported another.
	EXPECT_EQ(StreamScore("single"), 10u);
	EXPECT_EQ(
		this->worker.AwaitNotification("single", Event::PRODUCER_SCORE, milliseconds(0)), nullptr);

	auto dump = Request(Method::TRANSPORT_DUMP, "w1");
	const auto* body = dump->Body<FBS::WebRtcTransport::DumpResponse>();

	EXPECT_EQ(body->iceState(), FBS::WebRtcTransport::IceState::DISCONNECTED);
	EXPECT_EQ(body->iceSelectedTuple(), nullptr);
	EXPECT_EQ(body->dtlsState(), FBS::WebRtcTransport::DtlsState::CONNECTED);

	// The other flow went on through all of it, and goes on after.
	const auto deadline = Clock::now() + milliseconds(2000);

	while (flow.Received() <= receivedAtDisconnect && Clock::now() < deadline)
	{
		std::this_thread::yield();
	}

	flow.Stop();

	EXPECT_GT(flow.Received(), receivedAtDisconnect);
	EXPECT_EQ(flow.Received(), flow.Sent());
}
