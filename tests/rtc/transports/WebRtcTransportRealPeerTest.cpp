// A WebRTC transport of a worker process against aiortc (Debian's
// python3-aiortc) on 127.0.0.1: ICE and DTLS connect, with their
// notifications, and Opus from aiortc reaches a producer.

#include <cstdio>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/OutsideTool.hpp"
#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"
#include "tests/rtc/transports/WebRtcPeer.hpp"

using namespace WebRtcTest;

namespace
{
	// Checks that a worker's WebRTC transport connects to a real aiortc peer and receives its
	// Opus. SetUp skips or fails when python3 cannot import aiortc, then waits for the worker and
	// creates router "r1". Each test creates transport "t1" and starts the peer script through
	// popen with the transport's ICE and DTLS parameters. It reads the peer's answer line through
	// ReadLine, connects "t1" with the peer's fingerprint and role, and creates producer "p1". It
	// then waits for the ICE and DTLS notifications and checks the stats once the peer has exited;
	// TearDown closes the pipe if it is still open and closes the worker.
	class WebRtcTransportRealPeer : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// std::system gives nonzero both when python3 is absent and when the import fails, so
			// either case leads here.
			if (std::system("/usr/bin/python3 -c 'import aiortc' > /dev/null 2>&1") != 0)
			{
				if (OutsideTool::Required())
				{
					FAIL() << "aiortc (python3-aiortc) is not installed, and "
										"QUORVEL_REQUIRE_TOOLS=1 requires it";
				}

				GTEST_SKIP() << "aiortc (python3-aiortc) is not installed";
			}

			ASSERT_TRUE(this->worker.AwaitRunning());

			auto response =
				this->worker.Request(Method::WORKER_CREATE_ROUTER, "", PlainTest::CreateRouter("r1"));

			ASSERT_NE(response, nullptr);
			ASSERT_TRUE(response->Accepted());
		}

		void TearDown() override
		{
			if (this->peer)
			{
				// Reached only when a test stopped before its own pclose; pclose waits for the
				// peer process to end.
				pclose(this->peer);
			}

			this->worker.Notify(Event::WORKER_CLOSE, "");
			EXPECT_EQ(this->worker.Wait(), 0);
		}

		// The next line the peer prints, without its end.
		std::string ReadLine()
		{
			char line[512];

			// fgets gives null at end of output or on error, and the empty result then fails the
			// caller's check of the first word; a line longer than 511 characters comes back in
			// pieces.
			if (!fgets(line, sizeof(line), this->peer))
			{
				return "";
			}

			std::string text(line);

			if (!text.empty() && text.back() == '\n')
			{
				text.pop_back();
			}

			return text;
		}

		WorkerDriver worker;
		FILE* peer { nullptr };
	};

	// Returns the first SHA-256 fingerprint of the dump, or an empty string when there is none.
	std::string Sha256Of(const FBS::WebRtcTransport::DumpResponse* dump)
	{
		for (const auto* fingerprint : *dump->dtlsParameters()->fingerprints())
		{
			if (fingerprint->algorithm() == FBS::WebRtcTransport::FingerprintAlgorithm::SHA_256)
			{
				return fingerprint->value()->str();
			}
		}

		return "";
	}
} // namespace

// How the offer sets the DTLS roles.
struct DtlsRoles
{
	// "answer": aiortc answers the worker's offer; "offer": aiortc offers.
	const char* mode;
	// The DTLS role aiortc plays, as a=setup says it.
	const char* answerSetup;
	// The role the worker reports in its connect response.
	FBS::WebRtcTransport::DtlsRole localRole;
};

class WebRtcTransportRealPeerRoles : public WebRtcTransportRealPeer,
																		 public ::testing::WithParamInterface<DtlsRoles>
{
};

// Runs the test twice, once for each way the peer negotiates.
INSTANTIATE_TEST_SUITE_P(
	DtlsRoles, WebRtcTransportRealPeerRoles,
	::testing::Values(
		DtlsRoles { "answer", "active", FBS::WebRtcTransport::DtlsRole::SERVER },
		// ICE connects first and DTLS starts as server; connect turns it into
		// the client.
		DtlsRoles { "offer", "passive", FBS::WebRtcTransport::DtlsRole::CLIENT }));

TEST_P(WebRtcTransportRealPeerRoles, AiortcConnectsAndSendsOpus)
{
	const DtlsRoles& roles = GetParam();

	// The default Listen gives the transport the candidate whose port is passed to the peer.
	auto created = this->worker.Request(
		Method::ROUTER_CREATE_WEBRTC_TRANSPORT, "r1", CreateWebRtcTransport("t1", { Listen {} }));

	ASSERT_NE(created, nullptr);
	ASSERT_TRUE(created->Accepted()) << created->Reason();

	const auto* dump = created->Body<FBS::WebRtcTransport::DumpResponse>();
	// Arguments are port, ufrag, password, fingerprint, the seconds to send (3) and the mode.
	const std::string command =
		"/usr/bin/python3 " QUORVEL_SOURCE_DIR "/tests/rtc/transports/aiortc-webrtc-peer.py " +
		std::to_string(dump->iceCandidates()->Get(0)->port()) + " " +
		dump->iceParameters()->usernameFragment()->str() + " " +
		dump->iceParameters()->password()->str() + " " + Sha256Of(dump) + " 3 " + roles.mode;

	this->peer = popen(command.c_str(), "r");
	ASSERT_NE(this->peer, nullptr);

	std::istringstream answer(ReadLine());
	std::string word;
	std::string fingerprint;
	std::string setup;
	uint32_t ssrc { 0u };
	// Read as unsigned int, since streaming into a uint8_t would take a single character.
	unsigned int payloadType { 0u };

	// The peer's first line is "answer <fingerprint> <setup> <ssrc> <payload type>".
	answer >> word >> fingerprint >> setup >> ssrc >> payloadType;
	ASSERT_EQ(word, "answer");
	ASSERT_NE(ssrc, 0u);

	EXPECT_EQ(setup, roles.answerSetup);

	// Connect is given the peer's role: "active" makes the peer the DTLS client, so the worker
	// becomes the server, as the "answer" case expects.
	auto connected = this->worker.Request(
		Method::WEBRTCTRANSPORT_CONNECT, "t1",
		Connect(
			setup == "active" ? FBS::WebRtcTransport::DtlsRole::CLIENT
												: FBS::WebRtcTransport::DtlsRole::SERVER,
			fingerprint));

	ASSERT_NE(connected, nullptr);
	ASSERT_TRUE(connected->Accepted()) << connected->Reason();
	EXPECT_EQ(
		connected->Body<FBS::WebRtcTransport::ConnectResponse>()->dtlsLocalRole(), roles.localRole);

	auto produced = this->worker.Request(
		Method::TRANSPORT_PRODUCE, "t1",
		PlainTest::Produce("p1", PlainTest::Opus(ssrc, static_cast<uint8_t>(payloadType)), 22222222u));

	ASSERT_NE(produced, nullptr);
	ASSERT_TRUE(produced->Accepted()) << produced->Reason();

	auto selected =
		this->worker.AwaitNotification("t1", Event::WEBRTCTRANSPORT_ICE_SELECTED_TUPLE_CHANGE);

	ASSERT_NE(selected, nullptr);

	auto iceState = this->worker.AwaitNotification("t1", Event::WEBRTCTRANSPORT_ICE_STATE_CHANGE);

	ASSERT_NE(iceState, nullptr);
	// Any state but DISCONNECTED passes, since the transport may report either connected or
	// completed here.
	EXPECT_NE(
		iceState->Notification()->body_as_WebRtcTransport_IceStateChangeNotification()->iceState(),
		FBS::WebRtcTransport::IceState::DISCONNECTED);

	// Connecting, then connected with the peer's certificate.
	std::shared_ptr<ReceivedMessage> dtlsState;

	// Skips every CONNECTING notification; the first other state ends the loop and must be
	// CONNECTED.
	do
	{
		dtlsState = this->worker.AwaitNotification("t1", Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE);
		ASSERT_NE(dtlsState, nullptr);
	} while (
		dtlsState->Notification()->body_as_WebRtcTransport_DtlsStateChangeNotification()->dtlsState() ==
		FBS::WebRtcTransport::DtlsState::CONNECTING);

	const auto* dtls =
		dtlsState->Notification()->body_as_WebRtcTransport_DtlsStateChangeNotification();

	ASSERT_EQ(dtls->dtlsState(), FBS::WebRtcTransport::DtlsState::CONNECTED);
	ASSERT_NE(dtls->remoteCert(), nullptr);
	EXPECT_NE(dtls->remoteCert()->str().find("BEGIN CERTIFICATE"), std::string::npos);

	EXPECT_EQ(ReadLine(), "aiortc: connected");
	// The peer sends for its three seconds and exits.
	EXPECT_EQ(pclose(this->peer), 0);
	// Cleared so TearDown does not call pclose on the same stream again.
	this->peer = nullptr;

	auto producerStats = this->worker.Request(Method::PRODUCER_GET_STATS, "p1");

	ASSERT_NE(producerStats, nullptr);
	ASSERT_TRUE(producerStats->Accepted());

	const auto* stats = producerStats->Body<FBS::Producer::GetStatsResponse>()->stats();

	ASSERT_EQ(stats->size(), 1u);
	// More than 50 packets must have arrived during the three seconds the peer sends.
	EXPECT_GT(stats->Get(0)->data_as_RecvStats()->packetCount(), 50u);

	auto transportStats = this->worker.Request(Method::TRANSPORT_GET_STATS, "t1");

	ASSERT_NE(transportStats, nullptr);
	// The transport counts the same media at its own level, so its received RTP bytes must also be
	// above zero.
	EXPECT_GT(
		transportStats->Body<FBS::WebRtcTransport::GetStatsResponse>()->base()->rtpBytesReceived(), 0u);
}
