// A WebRTC server of a worker process shared by WebRTC transports, driven
// through the channel and real UDP on 127.0.0.1: the worker's server map,
// candidates from the server's sockets, routing of STUN by username fragment
// and then by tuple, the server's dump, and closing it closes its transports.

#include <algorithm>
#include <string>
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
	// Each test starts its own worker process, waits until it runs and creates router r1. TearDown
	// then asks the worker to close and expects exit code 0.
	class WebRtcServerProcess : public ::testing::Test
	{
	protected:
		// The tests wait for debug log lines from ICE and RTCP handling, so the worker runs at
		// debug level with those two tags.
		WebRtcServerProcess() : worker({ "--logLevel=debug", "--logTags=ice", "--logTags=rtcp" }) {}

		void SetUp() override
		{
			// The peer's STUN requests are signed here.
			Utils::Crypto::ClassInit();

			ASSERT_TRUE(this->worker.AwaitRunning());
			ASSERT_TRUE(Accepted(
				this->worker.Request(Method::WORKER_CREATE_ROUTER, "", PlainTest::CreateRouter("r1"))));
		}

		void TearDown() override
		{
			this->worker.Notify(Event::WORKER_CLOSE, "");
			EXPECT_EQ(this->worker.Wait(), 0);

			Utils::Crypto::ClassDestroy();
		}

		// Records the rejection reason as a test failure. Returns false for a missing response or
		// a rejected one.
		static bool Accepted(const std::shared_ptr<ReceivedMessage>& response)
		{
			EXPECT_NE(response, nullptr);

			if (response && !response->Accepted())
			{
				ADD_FAILURE() << response->Reason();
			}

			return response && response->Accepted();
		}

		WorkerDriver worker;
	};

	// A default Listen entry, switched to TCP.
	Listen Tcp()
	{
		Listen listen;

		listen.protocol = FBS::Transport::Protocol::TCP;

		return listen;
	}
} // namespace

// Checks that the worker keeps one server per id and that a failed creation leaves nothing behind.
// It also checks that closing a server lets the same id be created again.
TEST_F(WebRtcServerProcess, WorkerKeepsServersById)
{
	ASSERT_TRUE(Accepted(this->worker.Request(
		Method::WORKER_CREATE_WEBRTC_SERVER, "", CreateWebRtcServer("s1", { Listen {} }))));

	auto duplicate = this->worker.Request(
		Method::WORKER_CREATE_WEBRTC_SERVER, "", CreateWebRtcServer("s1", { Listen {} }));

	ASSERT_NE(duplicate, nullptr);
	// A second server with an existing id is rejected with this exact reason.
	EXPECT_EQ(
		duplicate->Reason(),
		"a WebRtcServer with same webRtcServerId already exists [method:worker.createWebRtcServer]");

	Listen badIp;

	badIp.ip = "nonsense";

	// The first listen entry is valid but the second has an IP that does not parse, so the whole
	// creation of s2 fails.
	auto failed = this->worker.Request(
		Method::WORKER_CREATE_WEBRTC_SERVER, "", CreateWebRtcServer("s2", { Listen {}, badIp }));

	ASSERT_NE(failed, nullptr);
	EXPECT_FALSE(failed->Accepted());

	auto dump = this->worker.Request(Method::WORKER_DUMP, "");

	ASSERT_TRUE(Accepted(dump));

	const auto* ids = dump->Body<FBS::Worker::DumpResponse>()->webRtcServerIds();

	// Only s1 is listed, so the failed s2 left no entry in the worker's map.
	ASSERT_EQ(ids->size(), 1u);
	EXPECT_EQ(ids->Get(0)->str(), "s1");

	// Sending a router method to a server's id is answered as an unknown method.
	auto unknown = this->worker.Request(Method::ROUTER_DUMP, "s1");

	ASSERT_NE(unknown, nullptr);
	EXPECT_EQ(unknown->Reason(), "unknown method 'router.dump' [method:router.dump]");

	EXPECT_TRUE(Accepted(this->worker.Request(
		Method::WORKER_CLOSE_WEBRTC_SERVER, "",
		[](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair { Body::Worker_CloseWebRtcServerRequest,
												 FBS::Worker::CreateCloseWebRtcServerRequestDirect(builder, "s1").Union() };
		})));

	// The ports are free again: the same id binds anew.
	EXPECT_TRUE(Accepted(this->worker.Request(
		Method::WORKER_CREATE_WEBRTC_SERVER, "", CreateWebRtcServer("s1", { Listen {} }))));
}

// Checks the order, protocol and priority of the candidates a transport takes from a server with
// UDP, TCP, an unknown protocol and UDP again.
TEST_F(WebRtcServerProcess, CandidatesFromTheServerSockets)
{
	Listen unknown;

	// A protocol value that is neither of the two the Listen entries otherwise use.
	unknown.protocol = static_cast<FBS::Transport::Protocol>(3);

	ASSERT_TRUE(Accepted(this->worker.Request(
		Method::WORKER_CREATE_WEBRTC_SERVER, "",
		CreateWebRtcServer("s1", { Listen {}, Tcp(), unknown, Listen {} }))));

	ServerChoice preferTcp;

	preferTcp.preferTcp = true;

	auto created = this->worker.Request(
		Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER, "r1",
		CreateWebRtcTransportWithServer("t1", "s1", preferTcp));

	ASSERT_TRUE(Accepted(created));

	const auto* candidates = created->Body<FBS::WebRtcTransport::DumpResponse>()->iceCandidates();

	ASSERT_EQ(candidates->size(), 3u);
	// The expected values drop by 100 for each UDP or TCP entry before the candidate and add 1000
	// for the preferred protocol. That gives 10000 for the first UDP entry, 10000 - 100 + 1000 =
	// 10900 for TCP, and 10000 - 200 = 9800 for the last UDP entry.
	EXPECT_EQ(candidates->Get(0)->priority(), RTC::ICE::IceCandidate::ComputePriority(10000u));
	EXPECT_EQ(candidates->Get(1)->protocol(), FBS::Transport::Protocol::TCP);
	EXPECT_EQ(candidates->Get(1)->priority(), RTC::ICE::IceCandidate::ComputePriority(10900u));
	// An unknown protocol makes no entry, so it costs no step.
	EXPECT_EQ(candidates->Get(2)->priority(), RTC::ICE::IceCandidate::ComputePriority(9800u));

	ServerChoice noUdp;

	noUdp.enableUdp = false;
	created = this->worker.Request(
		Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER, "r1",
		CreateWebRtcTransportWithServer("t2", "s1", noUdp));
	ASSERT_TRUE(Accepted(created));
	candidates = created->Body<FBS::WebRtcTransport::DumpResponse>()->iceCandidates();
	ASSERT_EQ(candidates->size(), 1u);
	// Only the TCP candidate remains. It still sits behind the disabled UDP entry (10000 - 100)
	// and gets no preference bonus, hence 9900.
	EXPECT_EQ(candidates->Get(0)->priority(), RTC::ICE::IceCandidate::ComputePriority(9900u));

	ServerChoice nothing;

	nothing.enableUdp = false;
	nothing.enableTcp = false;

	auto empty = this->worker.Request(
		Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER, "r1",
		CreateWebRtcTransportWithServer("t3", "s1", nothing));

	ASSERT_NE(empty, nullptr);
	// With both protocols disabled the transport would have no candidates, so the request is
	// rejected as a TypeError.
	EXPECT_EQ(empty->Error(), "TypeError");
	EXPECT_EQ(empty->Reason(), "empty iceCandidates [method:router.createWebRtcTransportWithServer]");

	auto serverDump = this->worker.Request(Method::WEBRTCSERVER_DUMP, "s1");

	ASSERT_TRUE(Accepted(serverDump));

	const auto* body = serverDump->Body<FBS::WebRtcServer::DumpResponse>();

	// Two UDP sockets and one TCP server, so the unknown-protocol entry opened no socket.
	EXPECT_EQ(body->udpSockets()->size(), 2u);
	EXPECT_EQ(body->tcpServers()->size(), 1u);
	// The failed one was never told to the server.
	EXPECT_EQ(body->webRtcTransportIds()->size(), 2u);
	EXPECT_EQ(body->localIceUsernameFragments()->size(), 2u);
	// No peer has sent anything yet, so no tuple is mapped.
	EXPECT_EQ(body->tupleHashes()->size(), 0u);
}

// Checks how the server routes a datagram from a new tuple. Non-STUN data is dropped and STUN is
// matched by local username fragment. After a successful Binding, later packets from that tuple go
// to the transport directly.
TEST_F(WebRtcServerProcess, StunRoutedByFragmentThenByTuple)
{
	ASSERT_TRUE(Accepted(this->worker.Request(
		Method::WORKER_CREATE_WEBRTC_SERVER, "", CreateWebRtcServer("s1", { Listen {} }))));

	auto first = this->worker.Request(
		Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER, "r1",
		CreateWebRtcTransportWithServer("t1", "s1"));
	auto second = this->worker.Request(
		Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER, "r1",
		CreateWebRtcTransportWithServer("t2", "s1"));

	ASSERT_TRUE(Accepted(first));
	ASSERT_TRUE(Accepted(second));

	const auto* dump = second->Body<FBS::WebRtcTransport::DumpResponse>();
	// Both transports share the server's single UDP socket, so t2's candidate port is also t1's.
	const uint16_t port = dump->iceCandidates()->Get(0)->port();
	PlainTest::PlainPeer peer;

	// Nothing knows this tuple yet.
	peer.SendTo(port, PlainTest::RtpPacket(100u, 1u, 1u, 1234u));
	EXPECT_TRUE(this->worker.AwaitLog("ignoring received non STUN data from unknown tuple"));

	IceTest::Request unknownFragment;

	unknownFragment.username = "nobody:peer";
	unknownFragment.password = "whatever";
	peer.SendTo(port, IceTest::build(unknownFragment));
	EXPECT_TRUE(this->worker.AwaitLog(
		"ignoring received STUN packet with unknown remote ICE usernameFragment"));

	IceTest::Request request;

	// The username is "local fragment:remote fragment". The server looks up the part before the
	// colon, which here names t2.
	request.username = dump->iceParameters()->usernameFragment()->str() + ":peer";
	request.password = dump->iceParameters()->password()->str();
	peer.SendTo(port, IceTest::build(request));

	const auto answer = peer.Receive(std::chrono::milliseconds(2000));

	ASSERT_TRUE(answer.has_value());
	// Byte 1 is the low byte of the Binding success type 0x0101.
	EXPECT_EQ((*answer)[1], 0x01u);

	auto iceState = this->worker.AwaitNotification("t2", Event::WEBRTCTRANSPORT_ICE_STATE_CHANGE);

	ASSERT_NE(iceState, nullptr);
	// Without useCandidate the Binding does not nominate, so ICE reports CONNECTED rather than
	// COMPLETED as in the TCP test.
	EXPECT_EQ(
		iceState->Notification()->body_as_WebRtcTransport_IceStateChangeNotification()->iceState(),
		FBS::WebRtcTransport::IceState::CONNECTED);

	auto serverDump = this->worker.Request(Method::WEBRTCSERVER_DUMP, "s1");

	ASSERT_TRUE(Accepted(serverDump));

	const auto* tuples = serverDump->Body<FBS::WebRtcServer::DumpResponse>()->tupleHashes();

	ASSERT_EQ(tuples->size(), 1u);
	// The successful Binding mapped the peer's tuple to t2.
	EXPECT_EQ(tuples->Get(0)->webRtcTransportId()->str(), "t2");

	// On a server STUN is not counted; the RTP dropped before the tuple was
	// known never reached the transport either.
	auto stats = this->worker.Request(Method::TRANSPORT_GET_STATS, "t2");

	ASSERT_TRUE(Accepted(stats));
	EXPECT_EQ(stats->Body<FBS::WebRtcTransport::GetStatsResponse>()->base()->bytesReceived(), 0u);

	// Now by tuple: a record from it reaches t2 and counts.
	peer.SendTo(port, PlainTest::RtcpReceiverReport(1234u));
	EXPECT_TRUE(this->worker.AwaitLog("ignoring RTCP packet while DTLS not connected"));

	stats = this->worker.Request(Method::TRANSPORT_GET_STATS, "t2");
	ASSERT_TRUE(Accepted(stats));
	// The receiver report is dropped because DTLS is not connected, but its 8 bytes (4-byte header
	// plus sender SSRC, no report blocks) were already counted. This shows the tuple now routes to
	// t2.
	EXPECT_EQ(stats->Body<FBS::WebRtcTransport::GetStatsResponse>()->base()->bytesReceived(), 8u);

	// Closing the server closes both transports through the router.
	EXPECT_TRUE(Accepted(this->worker.Request(
		Method::WORKER_CLOSE_WEBRTC_SERVER, "",
		[](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair { Body::Worker_CloseWebRtcServerRequest,
												 FBS::Worker::CreateCloseWebRtcServerRequestDirect(builder, "s1").Union() };
		})));

	auto routerDump = this->worker.Request(Method::ROUTER_DUMP, "r1");

	ASSERT_TRUE(Accepted(routerDump));
	// The router no longer lists either transport.
	EXPECT_EQ(routerDump->Body<FBS::Router::DumpResponse>()->transportIds()->size(), 0u);

	auto gone = this->worker.Request(Method::TRANSPORT_DUMP, "t1");

	ASSERT_NE(gone, nullptr);
	EXPECT_FALSE(gone->Accepted());
}

// Runs a nominating Binding over the server's TCP port and checks that closing the connection
// disconnects the transport and removes its tuple.
TEST_F(WebRtcServerProcess, IceOverTheServerTcpPort)
{
	ASSERT_TRUE(Accepted(this->worker.Request(
		Method::WORKER_CREATE_WEBRTC_SERVER, "", CreateWebRtcServer("s1", { Tcp() }))));

	auto created = this->worker.Request(
		Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER, "r1",
		CreateWebRtcTransportWithServer("t1", "s1"));

	ASSERT_TRUE(Accepted(created));

	const auto* dump = created->Body<FBS::WebRtcTransport::DumpResponse>();

	// The server has only a TCP entry, so the first candidate is TCP.
	ASSERT_EQ(dump->iceCandidates()->Get(0)->protocol(), FBS::Transport::Protocol::TCP);

	IceTest::Request request;

	request.username = dump->iceParameters()->usernameFragment()->str() + ":peer";
	request.password = dump->iceParameters()->password()->str();
	// With useCandidate the Binding nominates, so ICE goes to COMPLETED.
	request.useCandidate = true;

	TcpPeer peer(dump->iceCandidates()->Get(0)->port());

	ASSERT_TRUE(peer.connected);
	peer.SendFrame(IceTest::build(request));

	const auto answer = peer.ReceiveFrame(std::chrono::milliseconds(2000));

	ASSERT_TRUE(answer.has_value());
	EXPECT_EQ((*answer)[1], 0x01u);

	auto iceState = this->worker.AwaitNotification("t1", Event::WEBRTCTRANSPORT_ICE_STATE_CHANGE);

	ASSERT_NE(iceState, nullptr);
	EXPECT_EQ(
		iceState->Notification()->body_as_WebRtcTransport_IceStateChangeNotification()->iceState(),
		FBS::WebRtcTransport::IceState::COMPLETED);

	auto serverDump = this->worker.Request(Method::WEBRTCSERVER_DUMP, "s1");

	ASSERT_TRUE(Accepted(serverDump));
	// The TCP connection is now a mapped tuple.
	EXPECT_EQ(serverDump->Body<FBS::WebRtcServer::DumpResponse>()->tupleHashes()->size(), 1u);

	// The connection's close reaches the transport through the server.
	peer.Close();

	iceState = this->worker.AwaitNotification("t1", Event::WEBRTCTRANSPORT_ICE_STATE_CHANGE);

	ASSERT_NE(iceState, nullptr);
	EXPECT_EQ(
		iceState->Notification()->body_as_WebRtcTransport_IceStateChangeNotification()->iceState(),
		FBS::WebRtcTransport::IceState::DISCONNECTED);

	serverDump = this->worker.Request(Method::WEBRTCSERVER_DUMP, "s1");
	ASSERT_TRUE(Accepted(serverDump));
	// The closed connection's tuple was removed from the server.
	EXPECT_EQ(serverDump->Body<FBS::WebRtcServer::DumpResponse>()->tupleHashes()->size(), 0u);
}

// Checks that each ICE restart updates the server's fragment map. Only the current fragment and
// the one before it stay routable, and using the current one retires the one before it.
TEST_F(WebRtcServerProcess, RestartIceMovesTheFragmentsOnTheServer)
{
	ASSERT_TRUE(Accepted(this->worker.Request(
		Method::WORKER_CREATE_WEBRTC_SERVER, "", CreateWebRtcServer("s1", { Listen {} }))));

	auto created = this->worker.Request(
		Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER, "r1",
		CreateWebRtcTransportWithServer("t1", "s1"));

	ASSERT_TRUE(Accepted(created));

	const auto* dump = created->Body<FBS::WebRtcTransport::DumpResponse>();
	const uint16_t port = dump->iceCandidates()->Get(0)->port();
	// Username fragments and passwords, oldest first.
	std::vector<std::pair<std::string, std::string>> credentials {
		{ dump->iceParameters()->usernameFragment()->str(), dump->iceParameters()->password()->str() }
	};

	// Two restarts give credentials[0] (the original), [1] and [2].
	for (int i { 0 }; i < 2; ++i)
	{
		auto restarted = this->worker.Request(Method::TRANSPORT_RESTART_ICE, "t1");

		ASSERT_TRUE(Accepted(restarted));

		const auto* body = restarted->Body<FBS::Transport::RestartIceResponse>();

		credentials.emplace_back(body->usernameFragment()->str(), body->password()->str());
	}

	// The server routes the current and the previous fragment, no older one.
	auto fragments = [this]()
	{
		auto serverDump = this->worker.Request(Method::WEBRTCSERVER_DUMP, "s1");
		std::vector<std::string> values;

		EXPECT_TRUE(Accepted(serverDump));

		for (const auto* entry :
				 *serverDump->Body<FBS::WebRtcServer::DumpResponse>()->localIceUsernameFragments())
		{
			EXPECT_EQ(entry->webRtcTransportId()->str(), "t1");
			values.push_back(entry->localIceUsernameFragment()->str());
		}

		std::sort(values.begin(), values.end());

		return values;
	};
	auto sorted = [](std::vector<std::string> values)
	{
		std::sort(values.begin(), values.end());

		return values;
	};

	// After two restarts the original fragment is gone and [1] and [2] remain.
	EXPECT_EQ(fragments(), sorted({ credentials[1].first, credentials[2].first }));

	auto bindingRequest = [](const std::pair<std::string, std::string>& pair)
	{
		IceTest::Request request;

		request.username = pair.first + ":peer";
		request.password = pair.second;

		return IceTest::build(request);
	};
	auto binding = [port, &bindingRequest](
									 PlainTest::PlainPeer& peer, const std::pair<std::string, std::string>& pair)
	{
		peer.SendTo(port, bindingRequest(pair));

		return peer.Receive(std::chrono::milliseconds(2000));
	};
	// Three separate peers give three tuples. This way no Binding reaches t1 through a tuple
	// mapped by an earlier one; each must be matched by its fragment.
	PlainTest::PlainPeer first;
	PlainTest::PlainPeer previous;
	PlainTest::PlainPeer current;

	// The original fragment is no longer known to the server, so the request is ignored.
	first.SendTo(port, bindingRequest(credentials[0]));
	EXPECT_TRUE(this->worker.AwaitLog(
		"ignoring received STUN packet with unknown remote ICE usernameFragment"));

	// A peer that has not got the new pair yet still gets through.
	const auto previousAnswer = binding(previous, credentials[1]);

	ASSERT_TRUE(previousAnswer.has_value());
	EXPECT_EQ((*previousAnswer)[1], 0x01u);
	// A Binding with the previous fragment succeeds and leaves both fragments in place.
	EXPECT_EQ(fragments(), sorted({ credentials[1].first, credentials[2].first }));

	// The new pair in use retires the previous one on the server too.
	const auto currentAnswer = binding(current, credentials[2]);

	ASSERT_TRUE(currentAnswer.has_value());
	EXPECT_EQ((*currentAnswer)[1], 0x01u);
	// A Binding with the current fragment succeeds and removes the previous one.
	EXPECT_EQ(fragments(), (std::vector<std::string> { credentials[2].first }));

	// Closing the transport withdraws its fragment and its tuples.
	ASSERT_TRUE(Accepted(
		this->worker.Request(Method::ROUTER_CLOSE_TRANSPORT, "r1", PlainTest::CloseTransport("t1"))));

	auto serverDump = this->worker.Request(Method::WEBRTCSERVER_DUMP, "s1");

	ASSERT_TRUE(Accepted(serverDump));

	const auto* server = serverDump->Body<FBS::WebRtcServer::DumpResponse>();

	// After the transport closes, the server has no transport id, fragment or tuple left for it.
	EXPECT_EQ(server->webRtcTransportIds()->size(), 0u);
	EXPECT_EQ(server->localIceUsernameFragments()->size(), 0u);
	EXPECT_EQ(server->tupleHashes()->size(), 0u);
}
