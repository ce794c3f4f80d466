// WebRTC transports of a worker process on their own sockets, driven through
// the channel and real UDP on 127.0.0.1: candidates and the dump, connect and
// its errors, ICE restart, and ICE through a Binding request from a peer,
// which starts DTLS as server when connect has not come yet.

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/transports/IceCandidate.hpp"
#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/transports/IceTestHelpers.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"
#include "tests/rtc/transports/WebRtcPeer.hpp"
#include "worker/utils/Crypto.hpp"

using namespace WebRtcTest;

namespace
{
	// Each test gets its own worker process with router "r1" already made; created keeps the last
	// create response alive, because the dump Create returns points into its buffer.
	class WebRtcTransportProcess : public ::testing::Test
	{
	protected:
		// The tests wait for debug log lines of the dtls, rtcp and ice tags, so the worker starts
		// at that level with those tags.
		WebRtcTransportProcess()
				: worker({ "--logLevel=debug", "--logTags=dtls", "--logTags=rtcp", "--logTags=ice" })
		{
		}

		void SetUp() override
		{
			// The peer's STUN requests are signed here.
			Utils::Crypto::ClassInit();

			// An assertion in SetUp ends the test here; every test below needs a running worker
			// and router "r1".
			ASSERT_TRUE(this->worker.AwaitRunning());

			auto response =
				this->worker.Request(Method::WORKER_CREATE_ROUTER, "", PlainTest::CreateRouter("r1"));

			ASSERT_NE(response, nullptr);
			ASSERT_TRUE(response->Accepted());
		}

		void TearDown() override
		{
			// The close notification makes the worker exit; Wait gives its exit status, which must
			// be 0.
			this->worker.Notify(Event::WORKER_CLOSE, "");
			EXPECT_EQ(this->worker.Wait(), 0);

			Utils::Crypto::ClassDestroy();
		}

		// Returns the dump from the create response, or nullptr after a non-fatal failure, so
		// callers ASSERT_NE on it. The pointer stays valid only until the next Create replaces
		// created.
		const FBS::WebRtcTransport::DumpResponse*
		Create(const std::string& id, const std::vector<Listen>& listens)
		{
			this->created = this->worker.Request(
				Method::ROUTER_CREATE_WEBRTC_TRANSPORT, "r1", CreateWebRtcTransport(id, listens));

			if (!this->created || !this->created->Accepted())
			{
				// The worker's reason for refusing, or "no answer" when the request got no
				// response.
				ADD_FAILURE() << (this->created ? this->created->Reason() : "no answer");

				return nullptr;
			}

			return this->created->Body<FBS::WebRtcTransport::DumpResponse>();
		}

		// Failures are recorded without stopping the test, and the response is returned either
		// way.
		std::shared_ptr<ReceivedMessage> Dump(const std::string& id)
		{
			auto response = this->worker.Request(Method::TRANSPORT_DUMP, id);

			EXPECT_NE(response, nullptr);
			EXPECT_TRUE(response && response->Accepted());

			return response;
		}

		WorkerDriver worker;
		std::shared_ptr<ReceivedMessage> created;
	};

	// Expected priorities come from the same function the worker uses, so the tests state local
	// preferences rather than fixed numbers.
	uint32_t PriorityOf(uint16_t localPreference)
	{
		return RTC::ICE::IceCandidate::ComputePriority(localPreference);
	}
} // namespace

TEST_F(WebRtcTransportProcess, CandidatesFollowTheListenEntries)
{
	Listen udp;
	Listen unknown;
	Listen tcp;

	// Value 7 is not one of the protocols used here. The two candidates below show the worker
	// skips this entry instead of refusing the request.
	unknown.protocol = static_cast<FBS::Transport::Protocol>(7);
	tcp.protocol = FBS::Transport::Protocol::TCP;

	const auto* dump = Create("t1", { udp, unknown, tcp });

	ASSERT_NE(dump, nullptr);
	ASSERT_EQ(dump->iceCandidates()->size(), 2u);

	const auto* first = dump->iceCandidates()->Get(0);
	const auto* second = dump->iceCandidates()->Get(1);

	EXPECT_EQ(first->foundation()->str(), "udpcandidate");
	EXPECT_EQ(first->priority(), PriorityOf(10000u));
	EXPECT_EQ(first->address()->str(), "127.0.0.1");
	EXPECT_EQ(first->protocol(), FBS::Transport::Protocol::UDP);
	EXPECT_NE(first->port(), 0u);
	// The skipped entry still costs its step of preference.
	EXPECT_EQ(second->foundation()->str(), "tcpcandidate");
	// Preference falls by 100 for each listen entry: udp 10000, the skipped entry 9900, tcp 9800.
	EXPECT_EQ(second->priority(), PriorityOf(9800u));
	EXPECT_EQ(second->protocol(), FBS::Transport::Protocol::TCP);
	EXPECT_EQ(second->tcpType(), FBS::WebRtcTransport::IceCandidateTcpType::PASSIVE);

	EXPECT_EQ(dump->iceRole(), FBS::WebRtcTransport::IceRole::CONTROLLED);
	// Username fragment and password are 32 characters each. The transport is ICE-lite and
	// CONTROLLED, and its DTLS role stays AUTO until connect.
	EXPECT_EQ(dump->iceParameters()->usernameFragment()->size(), 32u);
	EXPECT_EQ(dump->iceParameters()->password()->size(), 32u);
	EXPECT_TRUE(dump->iceParameters()->iceLite());
	EXPECT_EQ(dump->iceState(), FBS::WebRtcTransport::IceState::NEW);
	// No Binding request has arrived, so no tuple is selected yet.
	EXPECT_EQ(dump->iceSelectedTuple(), nullptr);
	EXPECT_EQ(dump->dtlsState(), FBS::WebRtcTransport::DtlsState::NEW);
	EXPECT_EQ(dump->dtlsParameters()->role(), FBS::WebRtcTransport::DtlsRole::AUTO);
	ASSERT_GE(dump->dtlsParameters()->fingerprints()->size(), 1u);
	EXPECT_EQ(dump->base()->id()->str(), "t1");
}

TEST_F(WebRtcTransportProcess, AnnouncedAddressWithInternalIp)
{
	Listen announced;

	// The announced name appears as the first candidate's address exactly as given.
	announced.announcedAddress = "media.example.com";
	announced.exposeInternalIp = true;

	const auto* dump = Create("t1", { announced });

	ASSERT_NE(dump, nullptr);
	ASSERT_EQ(dump->iceCandidates()->size(), 2u);
	EXPECT_EQ(dump->iceCandidates()->Get(0)->address()->str(), "media.example.com");
	EXPECT_EQ(dump->iceCandidates()->Get(0)->priority(), PriorityOf(10000u));
	EXPECT_EQ(dump->iceCandidates()->Get(1)->address()->str(), "127.0.0.1");
	// The internal-address candidate shares the port but ranks 1000 below the announced one,
	// PriorityOf(10000) - 1000.
	EXPECT_EQ(dump->iceCandidates()->Get(1)->priority(), PriorityOf(10000u) - 1000u);
	EXPECT_EQ(dump->iceCandidates()->Get(0)->port(), dump->iceCandidates()->Get(1)->port());
}

TEST_F(WebRtcTransportProcess, CreateErrorsLeaveNothingBehind)
{
	Listen badIp;

	badIp.ip = "not-an-ip";

	// One good listen entry and one bad IP: the whole create is refused.
	auto response = this->worker.Request(
		Method::ROUTER_CREATE_WEBRTC_TRANSPORT, "r1",
		CreateWebRtcTransport("t1", { Listen {}, badIp }));

	ASSERT_NE(response, nullptr);
	EXPECT_FALSE(response->Accepted());

	// The id is free again and the transport was never registered.
	ASSERT_NE(Create("t1", { Listen {} }), nullptr);

	// Now t1 exists, so the same id is refused. This shows the earlier success came from a free
	// id, not from duplicates being allowed.
	response = this->worker.Request(
		Method::ROUTER_CREATE_WEBRTC_TRANSPORT, "r1", CreateWebRtcTransport("t1", { Listen {} }));

	ASSERT_NE(response, nullptr);
	EXPECT_FALSE(response->Accepted());
}

TEST_F(WebRtcTransportProcess, ConnectChoosesTheLocalRole)
{
	using Role = FBS::WebRtcTransport::DtlsRole;

	struct Case
	{
		std::optional<Role> remote;
		Role local;
	};

	// Remote SERVER gives local CLIENT and remote CLIENT gives SERVER. Remote AUTO or no role at
	// all both give CLIENT.
	const std::vector<Case> cases { { Role::SERVER, Role::CLIENT },
																	{ Role::CLIENT, Role::SERVER },
																	{ Role::AUTO, Role::CLIENT },
																	{ std::nullopt, Role::CLIENT } };

	for (size_t i { 0u }; i < cases.size(); ++i)
	{
		// Each case needs a fresh transport, because connect is accepted only once per transport.
		const std::string id = "t" + std::to_string(i);

		ASSERT_NE(Create(id, { Listen {} }), nullptr);

		auto response =
			this->worker.Request(Method::WEBRTCTRANSPORT_CONNECT, id, Connect(cases[i].remote));

		ASSERT_NE(response, nullptr);
		ASSERT_TRUE(response->Accepted()) << response->Reason();
		EXPECT_EQ(
			response->Body<FBS::WebRtcTransport::ConnectResponse>()->dtlsLocalRole(), cases[i].local)
			<< "case " << i;

		auto dump = Dump(id);

		EXPECT_EQ(
			dump->Body<FBS::WebRtcTransport::DumpResponse>()->dtlsParameters()->role(), cases[i].local);

		// ICE has not connected: DTLS waits.
		EXPECT_EQ(
			dump->Body<FBS::WebRtcTransport::DumpResponse>()->dtlsState(),
			FBS::WebRtcTransport::DtlsState::NEW);

		// The same connect again is refused with these exact error and reason strings.
		response = this->worker.Request(Method::WEBRTCTRANSPORT_CONNECT, id, Connect(cases[i].remote));

		ASSERT_NE(response, nullptr);
		EXPECT_FALSE(response->Accepted());
		EXPECT_EQ(response->Error(), "Error");
		EXPECT_EQ(response->Reason(), "connect() already called [method:webRtcTransport.connect]");
	}
}

TEST_F(WebRtcTransportProcess, ConnectWithoutFingerprintFails)
{
	ASSERT_NE(Create("t1", { Listen {} }), nullptr);

	// Neither a role nor fingerprints are given, so the fingerprint list is empty.
	auto response = this->worker.Request(
		Method::WEBRTCTRANSPORT_CONNECT, "t1", Connect(std::nullopt, std::nullopt));

	ASSERT_NE(response, nullptr);
	EXPECT_FALSE(response->Accepted());
	EXPECT_EQ(response->Error(), "TypeError");
	EXPECT_EQ(
		response->Reason(), "empty dtlsParameters.fingerprints array [method:webRtcTransport.connect]");

	// A refused connect does not count as the one allowed.
	response = this->worker.Request(Method::WEBRTCTRANSPORT_CONNECT, "t1", Connect(std::nullopt));

	ASSERT_NE(response, nullptr);
	EXPECT_TRUE(response->Accepted());
}

TEST_F(WebRtcTransportProcess, RestartIceGivesNewCredentials)
{
	const auto* transport = Create("t1", { Listen {} });

	ASSERT_NE(transport, nullptr);

	const std::string oldFragment = transport->iceParameters()->usernameFragment()->str();
	const std::string oldPassword = transport->iceParameters()->password()->str();

	// Both rounds compare against the credentials from creation only, not against the previous
	// round.
	for (int i { 0 }; i < 2; ++i)
	{
		auto response = this->worker.Request(Method::TRANSPORT_RESTART_ICE, "t1");

		ASSERT_NE(response, nullptr);
		ASSERT_TRUE(response->Accepted());

		const auto* restart = response->Body<FBS::Transport::RestartIceResponse>();

		EXPECT_EQ(restart->usernameFragment()->size(), 32u);
		EXPECT_EQ(restart->password()->size(), 32u);
		EXPECT_NE(restart->usernameFragment()->str(), oldFragment);
		EXPECT_NE(restart->password()->str(), oldPassword);
		EXPECT_TRUE(restart->iceLite());

		// The dump must already carry the new credentials.
		auto dump = Dump("t1");
		const auto* iceParameters = dump->Body<FBS::WebRtcTransport::DumpResponse>()->iceParameters();

		EXPECT_EQ(iceParameters->usernameFragment()->str(), restart->usernameFragment()->str());
		EXPECT_EQ(iceParameters->password()->str(), restart->password()->str());
	}
}

TEST_F(WebRtcTransportProcess, BindingRequestConnectsIceAndStartsDtlsAsServer)
{
	const auto* transport = Create("t1", { Listen {} });

	ASSERT_NE(transport, nullptr);

	const std::string fragment = transport->iceParameters()->usernameFragment()->str();
	const std::string password = transport->iceParameters()->password()->str();
	const uint16_t port = transport->iceCandidates()->Get(0)->port();
	PlainTest::PlainPeer peer;
	PlainTest::PlainPeer stranger;

	// Before ICE: a DTLS record from anyone is refused.
	std::vector<uint8_t> dtlsRecord(13u, 0u);

	// Byte 22 is the DTLS handshake content type and 13 bytes is a DTLS record header. The record
	// comes from a socket that ICE has not selected.
	dtlsRecord[0] = 22u;
	stranger.SendTo(port, dtlsRecord);
	EXPECT_TRUE(this->worker.AwaitLog("ignoring DTLS data coming from an invalid tuple"));

	IceTest::Request request;

	// The STUN username is the transport's fragment, a colon and the peer's own name, and the
	// transport's password signs the request.
	request.username = fragment + ":peer";
	request.password = password;
	peer.SendTo(port, IceTest::build(request));

	const auto answer = peer.Receive(std::chrono::milliseconds(2000));

	ASSERT_TRUE(answer.has_value());
	// 20 bytes is the STUN header; 0x0101 is the Binding success response type.
	ASSERT_GE(answer->size(), 20u);
	// Binding success response.
	EXPECT_EQ((*answer)[0], 0x01u);
	EXPECT_EQ((*answer)[1], 0x01u);

	auto selected =
		this->worker.AwaitNotification("t1", Event::WEBRTCTRANSPORT_ICE_SELECTED_TUPLE_CHANGE);

	// The selected tuple is the peer's port, not the stranger's that sent DTLS first.
	ASSERT_NE(selected, nullptr);
	EXPECT_EQ(
		selected->Notification()
			->body_as_WebRtcTransport_IceSelectedTupleChangeNotification()
			->tuple()
			->remotePort(),
		peer.Port());

	// No useCandidate is set on this request, and ICE reports CONNECTED. The TCP test below sets
	// it and sees COMPLETED.
	auto iceState = this->worker.AwaitNotification("t1", Event::WEBRTCTRANSPORT_ICE_STATE_CHANGE);

	ASSERT_NE(iceState, nullptr);
	EXPECT_EQ(
		iceState->Notification()->body_as_WebRtcTransport_IceStateChangeNotification()->iceState(),
		FBS::WebRtcTransport::IceState::CONNECTED);

	// No connect yet: DTLS runs as server and waits for the peer's hello.
	auto dtlsState = this->worker.AwaitNotification("t1", Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE);

	ASSERT_NE(dtlsState, nullptr);
	EXPECT_EQ(
		dtlsState->Notification()->body_as_WebRtcTransport_DtlsStateChangeNotification()->dtlsState(),
		FBS::WebRtcTransport::DtlsState::CONNECTING);

	auto dump = Dump("t1");
	const auto* body = dump->Body<FBS::WebRtcTransport::DumpResponse>();

	EXPECT_EQ(body->iceState(), FBS::WebRtcTransport::IceState::CONNECTED);
	ASSERT_NE(body->iceSelectedTuple(), nullptr);
	EXPECT_EQ(body->iceSelectedTuple()->remotePort(), peer.Port());
	// With no connect yet, the dump shows the role taken on its own: SERVER.
	EXPECT_EQ(body->dtlsParameters()->role(), FBS::WebRtcTransport::DtlsRole::SERVER);
	EXPECT_EQ(body->dtlsState(), FBS::WebRtcTransport::DtlsState::CONNECTING);

	// A sender report before DTLS connected is not media yet.
	std::vector<uint8_t> senderReport(28u, 0u);

	// 0x80 is RTP version 2 and 0xC8 is packet type 200, a sender report. The length field 6 means
	// (6 + 1) * 4 = 28 bytes, the vector's size.
	senderReport[0] = 0x80u;
	senderReport[1] = 0xC8u;
	senderReport[3] = 6u;
	peer.SendTo(port, senderReport);
	EXPECT_TRUE(this->worker.AwaitLog("ignoring RTCP packet while DTLS not connected"));

	auto stats = this->worker.Request(Method::TRANSPORT_GET_STATS, "t1");

	ASSERT_NE(stats, nullptr);
	ASSERT_TRUE(stats->Accepted());

	const auto* statsBody = stats->Body<FBS::WebRtcTransport::GetStatsResponse>();

	// The lower bound is the 13-byte DTLS record, the 28-byte report and at least a 20-byte STUN
	// header, so 61 bytes.
	EXPECT_EQ(statsBody->iceState(), FBS::WebRtcTransport::IceState::CONNECTED);
	// On its own sockets STUN counts as received.
	EXPECT_GE(statsBody->base()->bytesReceived(), dtlsRecord.size() + senderReport.size() + 20u);

	// An answer that asks for the client role runs DTLS again as client.
	auto response = this->worker.Request(
		Method::WEBRTCTRANSPORT_CONNECT, "t1", Connect(FBS::WebRtcTransport::DtlsRole::SERVER));

	ASSERT_NE(response, nullptr);
	ASSERT_TRUE(response->Accepted());
	// Remote SERVER gives local CLIENT as in ConnectChoosesTheLocalRole, even though DTLS was
	// already running as server.
	EXPECT_EQ(
		response->Body<FBS::WebRtcTransport::ConnectResponse>()->dtlsLocalRole(),
		FBS::WebRtcTransport::DtlsRole::CLIENT);

	// As client it sends its hello to the selected tuple.
	const auto hello = peer.Receive(std::chrono::milliseconds(2000));

	ASSERT_TRUE(hello.has_value());
	// The hello arrives as a DTLS record: at least a 13-byte header, and the first byte is the
	// handshake type 22.
	ASSERT_GE(hello->size(), 13u);
	EXPECT_EQ((*hello)[0], 22u);
}

TEST_F(WebRtcTransportProcess, IceOverTcpAndConnectionClose)
{
	Listen tcp;

	tcp.protocol = FBS::Transport::Protocol::TCP;

	const auto* transport = Create("t1", { tcp });

	ASSERT_NE(transport, nullptr);

	IceTest::Request request;

	request.username = transport->iceParameters()->usernameFragment()->str() + ":peer";
	request.password = transport->iceParameters()->password()->str();
	// This request sets useCandidate, so ICE reaches COMPLETED rather than CONNECTED.
	request.useCandidate = true;

	// Connects to the TCP candidate's port; the Binding request travels as a frame over that
	// connection.
	TcpPeer peer(transport->iceCandidates()->Get(0)->port());

	ASSERT_TRUE(peer.connected);
	peer.SendFrame(IceTest::build(request));

	const auto answer = peer.ReceiveFrame(std::chrono::milliseconds(2000));

	ASSERT_TRUE(answer.has_value());
	ASSERT_GE(answer->size(), 20u);
	// Only the second byte of the STUN type is checked here.
	EXPECT_EQ((*answer)[1], 0x01u);

	auto selected =
		this->worker.AwaitNotification("t1", Event::WEBRTCTRANSPORT_ICE_SELECTED_TUPLE_CHANGE);

	ASSERT_NE(selected, nullptr);
	EXPECT_EQ(
		selected->Notification()
			->body_as_WebRtcTransport_IceSelectedTupleChangeNotification()
			->tuple()
			->protocol(),
		FBS::Transport::Protocol::TCP);

	auto iceState = this->worker.AwaitNotification("t1", Event::WEBRTCTRANSPORT_ICE_STATE_CHANGE);

	ASSERT_NE(iceState, nullptr);
	EXPECT_EQ(
		iceState->Notification()->body_as_WebRtcTransport_IceStateChangeNotification()->iceState(),
		FBS::WebRtcTransport::IceState::COMPLETED);

	// The only path goes away with its connection.
	peer.Close();

	// With its only TCP connection closed, ICE drops to DISCONNECTED.
	iceState = this->worker.AwaitNotification("t1", Event::WEBRTCTRANSPORT_ICE_STATE_CHANGE);

	ASSERT_NE(iceState, nullptr);
	EXPECT_EQ(
		iceState->Notification()->body_as_WebRtcTransport_IceStateChangeNotification()->iceState(),
		FBS::WebRtcTransport::IceState::DISCONNECTED);

	auto dump = Dump("t1");

	// The selected tuple is cleared along with the connection.
	EXPECT_EQ(dump->Body<FBS::WebRtcTransport::DumpResponse>()->iceSelectedTuple(), nullptr);
}
