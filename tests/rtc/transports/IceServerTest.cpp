#include "rtc/transports/IceServer.hpp"

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/transports/StunPacket.hpp"
#include "rtc/transports/TransportTuple.hpp"
#include "rtc/transports/UdpSocket.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/TestLoop.hpp"
#include "tests/rtc/transports/IceTestHelpers.hpp"
#include "worker/utils/Crypto.hpp"

namespace
{
	using RTC::ICE::IceServer;
	using RTC::ICE::StunPacket;
	using IceState = IceServer::IceState;
	using IceTest::Request;
	using Events = std::vector<std::string>;

	const std::string LocalFragment { "localfragment" };
	const std::string LocalPassword { "localpassword" };

	// Tuples are told apart by the remote port alone: all share one local
	// socket.
	class IceServerTest : public LoopTest, public RTC::UdpSocket::Listener
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();
			Utils::Crypto::ClassInit();

			std::string ip { "127.0.0.1" };

			this->socket = new RTC::UdpSocket(this, ip, 0u, RTC::Transport::SocketFlags {});
		}

		// The server is destroyed before the socket its tuples were built on and before Crypto is
		// torn down, and its destructor still reports events to the listener.
		void TearDown() override
		{
			this->server.reset();
			delete this->socket;
			Utils::Crypto::ClassDestroy();
			LoopTest::TearDown();
		}

		void OnUdpSocketPacketReceived(
			RTC::UdpSocket* /*socket*/, const uint8_t* /*data*/, size_t /*len*/, size_t /*bufferLen*/,
			const struct sockaddr* /*remoteAddr*/) override
		{
		}

		// Drains the construction event ('fragment+' and the local fragment) so each test starts
		// from an empty event list.
		void Create(uint8_t consentTimeoutSec = 30u)
		{
			this->server = std::make_unique<IceServer>(
				&this->listener, LocalFragment, LocalPassword, consentTimeoutSec);
			this->listener.Take();
		}

		// A valid check from the remote port unless `change` says otherwise.
		Request Check(bool useCandidate = false) const
		{
			Request request;

			// Reads the server's current fragment and password, so after RestartIce the same call
			// builds a request with the new pair.
			request.username = this->server->GetUsernameFragment() + ":remote";
			request.password = this->server->GetPassword();
			request.useCandidate = useCandidate;

			return request;
		}

		// A plain check plus a NOMINATION attribute of the given value, without USE-CANDIDATE
		// unless the caller adds it.
		Request Nominating(uint32_t nomination) const
		{
			Request request = Check();

			request.hasNomination = true;
			request.nomination = nomination;

			return request;
		}

		// Sends the request from 127.0.0.1:port as the transport hands it over:
		// parsed in the receive buffer, with a tuple on the stack.
		void Receive(const Request& request, uint16_t port)
		{
			ReceiveBytes(IceTest::build(request), port);
		}

		void ReceiveBytes(IceTest::Bytes bytes, uint16_t port)
		{
			// The packet lives only for this call, so anything the server keeps must be copied out
			// of it.
			std::unique_ptr<StunPacket> packet(StunPacket::Parse(bytes.data(), bytes.size()));

			// ASSERT_NE inside a void helper only ends the helper; the calling test goes on.
			ASSERT_NE(packet, nullptr);

			struct sockaddr_in remote = IceTest::loopbackAddress(port);
			RTC::TransportTuple tuple(this->socket, reinterpret_cast<const struct sockaddr*>(&remote));

			// Overwriting the stack address right after the call means a stored tuple that still
			// pointed at it would later show a wrong port, which TuplePorts and IsValidTuple would
			// expose.
			this->server->ProcessStunPacket(packet.get(), &tuple);
			// The sender's address goes with the datagram.
			std::memset(&remote, 0xFF, sizeof(remote));
		}

		// Parses the last bytes the server sent. Callers assert the result is not nullptr before
		// using it.
		std::unique_ptr<StunPacket> LastSent()
		{
			return std::unique_ptr<StunPacket>(
				StunPacket::Parse(this->listener.lastSent.data(), this->listener.lastSent.size()));
		}

		// Ports come out in the server's list order, which the tests below show is newest first.
		std::vector<std::string> TuplePorts() const
		{
			std::vector<std::string> ports;

			for (const auto& tuple : this->server->GetTuples())
			{
				ports.push_back(IceTest::portOf(&tuple));
			}

			return ports;
		}

		std::string SelectedPort() const
		{
			const auto* selected = this->server->GetSelectedTuple();

			// 'none' lets a test compare the selection as a string even when nothing is selected.
			return selected ? IceTest::portOf(selected) : "none";
		}

		RTC::UdpSocket* socket { nullptr };
		IceTest::RecordingListener listener;
		std::unique_ptr<IceServer> server;
	};
} // namespace

TEST(IceServerState, NamesAndSchemaValues)
{
	const struct
	{
		IceState state;
		const char* name;
		FBS::WebRtcTransport::IceState fbs;
	} cases[] = {
		{ IceState::NEW, "new", FBS::WebRtcTransport::IceState::NEW },
		{ IceState::CONNECTED, "connected", FBS::WebRtcTransport::IceState::CONNECTED },
		{ IceState::COMPLETED, "completed", FBS::WebRtcTransport::IceState::COMPLETED },
		{ IceState::DISCONNECTED, "disconnected", FBS::WebRtcTransport::IceState::DISCONNECTED },
		{ static_cast<IceState>(9), nullptr, FBS::WebRtcTransport::IceState::NEW },
	};

	// The cast value 9 is outside the enum: IceStateToFbs falls back to NEW, while
	// IceStateToString throws std::out_of_range.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.state));

		EXPECT_EQ(IceServer::IceStateToFbs(c.state), c.fbs);

		if (c.name)
		{
			EXPECT_EQ(IceServer::IceStateToString(c.state), c.name);
		}
		else
		{
			EXPECT_THROW(IceServer::IceStateToString(c.state), std::out_of_range);
		}
	}
}

TEST_F(IceServerTest, ConsentTimeoutIsKeptWithinBounds)
{
	const struct
	{
		uint8_t seconds;
		uint16_t ms;
		const char* warning;
	} cases[] = {
		{ 0u, 0u, nullptr },
		{ 5u, 10000u, "consentTimeoutSec cannot be lower than 10 seconds, fixing it" },
		{ 10u, 10000u, nullptr },
		{ 30u, 30000u, nullptr },
		{ 60u, 60000u, nullptr },
		{ 200u, 60000u, "consentTimeoutSec cannot be higher than 60 seconds, fixing it" },
	};

	// 0 turns consent checks off. Values below 10 are raised to 10 and values above 60 cut to 60,
	// each with a warning, while 10, 30 and 60 pass unchanged: 5 gives 10000 ms and 200 gives
	// 60000 ms.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.seconds));

		// Drains what the previous iteration's server reported when it was destroyed at the end of
		// its scope.
		this->listener.Take();

		CapturedLog log(LogLevel::WARN, &Settings::LogTags::ice);
		IceServer bounded(&this->listener, "frag", "pass", c.seconds);

		EXPECT_EQ(bounded.GetConsentTimeoutMs(), c.ms);
		// Every construction reports its fragment, whatever timeout it was given.
		EXPECT_EQ(this->listener.Take(), Events { "fragment+ frag" });

		if (c.warning)
		{
			ASSERT_EQ(log.sink.lines.size(), 1u);
			EXPECT_EQ(log.sink.lines[0], std::string("WRTC::ICE::IceServer::IceServer() | ") + c.warning);
		}
		else
		{
			EXPECT_TRUE(log.sink.lines.empty());
		}
	}

	// Drops the events from the last server's destruction.
	this->listener.Take();
}

TEST_F(IceServerTest, RefusedRequestsAreAnsweredAndChangeNothing)
{
	Create();

	// Every case is a nominating check with one field broken, so a wrong acceptance would show up
	// as COMPLETED.
	const auto change = [this](auto edit)
	{
		Request request = Check(true);

		edit(request);

		return request;
	};
	const struct
	{
		const char* name;
		Request request;
		uint16_t code;
		const char* reason;
	} cases[] = {
		{ "other method", change([](Request& r) { r.method = 2u; }), 400u, "unknown method" },
		{ "no FINGERPRINT", change([](Request& r) { r.fingerprint = false; }), 400u,
			"missing FINGERPRINT attribute in STUN Binding request" },
		{ "no PRIORITY", change([](Request& r) { r.priority = false; }), 400u,
			"missing PRIORITY attribute in STUN Binding request" },
		{ "no USERNAME", change([](Request& r) { r.username.clear(); }), 400u,
			"cannot check authentication in STUN Binding request" },
		{ "no MESSAGE-INTEGRITY", change([](Request& r) { r.integrity = false; }), 400u,
			"cannot check authentication in STUN Binding request" },
		{ "wrong password", change([](Request& r) { r.password = "other"; }), 401u,
			"wrong authentication in STUN Binding request" },
		{ "other fragment", change([](Request& r) { r.username = "someone:remote"; }), 401u,
			"wrong authentication in STUN Binding request" },
		{ "ICE-CONTROLLED",
			change(
				[](Request& r)
				{
					r.iceControlling = false;
					r.iceControlled = true;
				}),
			487u, "invalid ICE-CONTROLLED attribute in STUN Binding request" },
	};

	// All cases use port 5000. Since none may store a tuple, one case cannot change the outcome of
	// the next.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Receive(c.request, 5000u);

		// Each refusal sends exactly one error answer ('sent 3' plus the expected code) back to
		// the sender's port.
		EXPECT_EQ(this->listener.Take(), Events { "sent 3 " + std::to_string(c.code) });
		EXPECT_EQ(this->listener.lastSentPort, "5000");

		auto response = LastSent();
		std::string_view reason;

		ASSERT_NE(response, nullptr);
		EXPECT_EQ(response->GetErrorCode(reason), c.code);
		EXPECT_EQ(reason, c.reason);
		// Error answers carry FINGERPRINT but never MESSAGE-INTEGRITY, even for the cases whose
		// credentials were right, such as ICE-CONTROLLED.
		EXPECT_TRUE(response->HasAttribute(StunPacket::AttributeType::FINGERPRINT));
		EXPECT_FALSE(response->HasAttribute(StunPacket::AttributeType::MESSAGE_INTEGRITY));
		// A refused request stores no tuple and creates no consent timer.
		EXPECT_EQ(this->server->GetState(), IceState::NEW);
		EXPECT_TRUE(this->server->GetTuples().empty());
		EXPECT_EQ(this->server->GetConsentCheckTimer(), nullptr);
	}
}

TEST_F(IceServerTest, OtherClassesAreIgnored)
{
	Create();

	// Only requests are processed. Indications and responses sent by the peer get no answer and
	// change nothing.
	for (auto klass : { StunPacket::Class::INDICATION, StunPacket::Class::SUCCESS_RESPONSE,
											StunPacket::Class::ERROR_RESPONSE })
	{
		Request request = Check(true);

		request.klass = klass;
		Receive(request, 5000u);
	}

	EXPECT_TRUE(this->listener.Take().empty());
	EXPECT_EQ(this->server->GetState(), IceState::NEW);
}

TEST_F(IceServerTest, SuccessResponseMapsTheAddressUnderIntegrity)
{
	Create();

	const Request request = Check();
	IceTest::Bytes bytes = IceTest::build(request);

	// An arbitrary port that must come back in XOR-MAPPED-ADDRESS.
	ReceiveBytes(bytes, 40123u);

	auto response = LastSent();
	struct sockaddr_storage mapped;
	const struct sockaddr_in expected = IceTest::loopbackAddress(40123u);

	ASSERT_NE(response, nullptr);
	EXPECT_EQ(response->GetClass(), StunPacket::Class::SUCCESS_RESPONSE);
	// Bytes 8 to 20 of the request are its transaction ID, which the response repeats.
	EXPECT_EQ(std::memcmp(response->GetTransactionId(), bytes.data() + 8, 12u), 0);
	ASSERT_TRUE(response->GetXorMappedAddress(&mapped));
	EXPECT_EQ(std::memcmp(&mapped, &expected, sizeof(expected)), 0);
	// The success response is signed with the local password, the same one the request was checked
	// against.
	EXPECT_EQ(response->CheckAuthentication(LocalPassword), StunPacket::Authentication::OK);
}

TEST_F(IceServerTest, ConnectedThenCompletedOnAnotherTuple)
{
	Create();

	CapturedLog log(LogLevel::DEBUG, &Settings::LogTags::ice);

	// In NEW, a check without USE-CANDIDATE from a new tuple stores it, selects it and moves the
	// server to CONNECTED.
	Receive(Check(), 5001u);
	EXPECT_EQ(
		this->listener.Take(), (Events { "sent 2 0", "added 5001", "selected 5001", "connected" }));
	EXPECT_EQ(this->server->GetState(), IceState::CONNECTED);

	// Another check on the same tuple stores nothing new.
	Receive(Check(), 5001u);
	EXPECT_EQ(this->listener.Take(), Events { "sent 2 0" });

	// USE-CANDIDATE from a new tuple moves the selection away from 5001 and completes ICE.
	Receive(Check(true), 5002u);
	EXPECT_EQ(
		this->listener.Take(), (Events { "sent 2 0", "added 5002", "selected 5002", "completed" }));
	EXPECT_EQ(this->server->GetState(), IceState::COMPLETED);
	// The newer tuple is listed first.
	EXPECT_EQ(TuplePorts(), (std::vector<std::string> { "5002", "5001" }));
	EXPECT_EQ(SelectedPort(), "5002");
	// Each debug line records a transition together with the nomination attributes of the request
	// that caused it.
	EXPECT_EQ(
		log.sink.lines,
		(Events { "DRTC::ICE::IceServer::HandleTuple() | transition from state 'new' to 'connected' "
							"[hasUseCandidate:false, hasNomination:false, nomination:0]",
							"DRTC::ICE::IceServer::HandleTuple() | transition from state 'connected' to "
							"'completed' [hasUseCandidate:true, hasNomination:false, nomination:0]" }));

	// The stored copies keep their own addresses.
	EXPECT_TRUE(this->server->IsValidTuple(&this->server->GetTuples().back()));
	// A tuple on the same socket but from an address never seen is not valid, so validity depends
	// on the remote address.
	const struct sockaddr_in unknown = IceTest::loopbackAddress(5003u);
	RTC::TransportTuple other(this->socket, reinterpret_cast<const struct sockaddr*>(&unknown));

	EXPECT_FALSE(this->server->IsValidTuple(&other));
}

TEST_F(IceServerTest, NominationFollowsTheHighestValue)
{
	Create();

	// NOMINATION 0 is never higher than what was accepted: stored only.
	Receive(Nominating(0u), 5001u);
	EXPECT_EQ(this->listener.Take(), (Events { "sent 2 0", "added 5001" }));
	EXPECT_EQ(this->server->GetState(), IceState::NEW);
	// No consent timer exists until some tuple has been selected.
	EXPECT_EQ(this->server->GetConsentCheckTimer(), nullptr);

	// A plain check on the already stored tuple is what selects it and connects.
	Receive(Check(), 5001u);
	EXPECT_EQ(this->listener.Take(), (Events { "sent 2 0", "selected 5001", "connected" }));

	// A NOMINATION above the accepted value, here 5 over 0, selects its tuple and completes ICE.
	// It also becomes the recorded remote nomination.
	Receive(Nominating(5u), 5002u);
	EXPECT_EQ(
		this->listener.Take(), (Events { "sent 2 0", "added 5002", "selected 5002", "completed" }));
	EXPECT_EQ(this->server->GetRemoteNomination(), 5u);

	// The cases run in order, each starting from the state the previous one left. An equal value
	// only stores the tuple. A higher one moves both the selection and the recorded value.
	// USE-CANDIDATE selects even with a lower value, and the recorded nomination stays at 6.
	const struct
	{
		const char* name;
		Request request;
		uint16_t port;
		Events events;
		const char* selected;
		uint32_t remoteNomination;
	} cases[] = {
		{ "same value", Nominating(5u), 5003u, { "sent 2 0", "added 5003" }, "5002", 5u },
		{ "plain check", Check(), 5003u, { "sent 2 0" }, "5002", 5u },
		{ "higher value", Nominating(6u), 5003u, { "sent 2 0", "selected 5003" }, "5003", 6u },
		{ "lower value with USE-CANDIDATE",
			[&]
			{
				Request request = Nominating(3u);

				request.useCandidate = true;

				return request;
			}(),
			5001u,
			{ "sent 2 0", "selected 5001" },
			"5001",
			6u },
		{ "USE-CANDIDATE alone", Check(true), 5002u, { "sent 2 0", "selected 5002" }, "5002", 6u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		Receive(c.request, c.port);

		EXPECT_EQ(this->listener.Take(), c.events);
		EXPECT_EQ(SelectedPort(), c.selected);
		EXPECT_EQ(this->server->GetRemoteNomination(), c.remoteNomination);
		// None of these requests moves the server out of COMPLETED.
		EXPECT_EQ(this->server->GetState(), IceState::COMPLETED);
	}
}

TEST_F(IceServerTest, StaleNominationInConnectedOnlyStores)
{
	Create();

	Receive(Check(), 5001u);
	this->listener.Take();

	// In CONNECTED a NOMINATION of 0 is not above the accepted 0. The tuple is stored, but neither
	// the selection nor the state changes.
	Receive(Nominating(0u), 5002u);
	EXPECT_EQ(this->listener.Take(), (Events { "sent 2 0", "added 5002" }));
	EXPECT_EQ(this->server->GetState(), IceState::CONNECTED);
	EXPECT_EQ(SelectedPort(), "5001");
}

TEST_F(IceServerTest, NinthTupleEvictsTheOldestUnselected)
{
	Create();

	// The oldest tuple is the selected one: the next oldest goes.
	Receive(Check(true), 5001u);

	// Fills the list to eight tuples, 5001 to 5008, which the final size check shows is
	// IceServer::MaxTuples.
	for (uint16_t port = 5002u; port <= 5008u; ++port)
	{
		Receive(Check(), port);
	}

	this->listener.Take();

	CapturedLog log(LogLevel::WARN, &Settings::LogTags::ice);

	// The ninth tuple is added first; then the oldest unselected tuple, 5002, is removed.
	Receive(Check(), 5009u);

	EXPECT_EQ(this->listener.Take(), (Events { "sent 2 0", "added 5009", "removed 5002" }));
	EXPECT_EQ(
		log.sink.lines, Events { "WRTC::ICE::IceServer::AddTuple() | too too many tuples, "
														 "removing the oldest non selected one" });
	EXPECT_EQ(
		TuplePorts(),
		(std::vector<std::string> { "5009", "5008", "5007", "5006", "5005", "5004", "5003", "5001" }));
	EXPECT_EQ(SelectedPort(), "5001");

	// Then the next oldest that is not selected.
	Receive(Check(), 5010u);
	EXPECT_EQ(this->listener.Take(), (Events { "sent 2 0", "added 5010", "removed 5003" }));
	// After each eviction the list is back at MaxTuples.
	EXPECT_EQ(this->server->GetTuples().size(), IceServer::MaxTuples);
}

TEST_F(IceServerTest, RestartKeepsTheOldPairUntilTheNewOneIsUsed)
{
	Create();

	Receive(Check(true), 5001u);
	this->listener.Take();

	// Built before the restart, so it still carries the original fragment and password.
	const Request oldPair = Check();

	// Restarting only announces the new fragment. The state and tuples stay as they were, and the
	// remote nomination goes back to 0.
	this->server->RestartIce("newfragment", "newpassword");
	EXPECT_EQ(this->listener.Take(), Events { "fragment+ newfragment" });
	EXPECT_EQ(this->server->GetState(), IceState::COMPLETED);
	EXPECT_EQ(this->server->GetRemoteNomination(), 0u);

	{
		CapturedLog log(LogLevel::DEBUG, &Settings::LogTags::ice);

		// Answered under the pair it was authenticated with.
		Receive(oldPair, 5001u);
		EXPECT_EQ(this->listener.Take(), Events { "sent 2 0" });
		// A request under the old pair is answered with a signature made from the old password.
		EXPECT_EQ(LastSent()->CheckAuthentication(LocalPassword), StunPacket::Authentication::OK);

		// Check now builds the new pair. Its first use retires the old fragment before the answer
		// is sent.
		Receive(Check(), 5001u);
		EXPECT_EQ(this->listener.Take(), (Events { "fragment- " + LocalFragment, "sent 2 0" }));
		EXPECT_EQ(LastSent()->CheckAuthentication("newpassword"), StunPacket::Authentication::OK);
		EXPECT_EQ(
			log.sink.lines,
			(Events { "DRTC::ICE::IceServer::ProcessStunRequest() | using old ICE credentials",
								"DRTC::ICE::IceServer::ProcessStunRequest() | new ICE credentials applied" }));
	}

	// With the old pair retired, the same request fails authentication with 401.
	Receive(oldPair, 5001u);
	EXPECT_EQ(this->listener.Take(), Events { "sent 3 401" });

	// A second restart before the peer moved on retires the pair in between.
	this->server->RestartIce("third", "thirdpassword");
	this->server->RestartIce("fourth", "fourthpassword");
	// After the first of the two restarts 'newfragment' is kept as the old pair, and the second
	// restart retires it as 'fourth' is added.
	EXPECT_EQ(
		this->listener.Take(),
		(Events { "fragment+ third", "fragment- newfragment", "fragment+ fourth" }));
}

TEST_F(IceServerTest, ConsentExpiryDisconnects)
{
	TestClock clock;

	Create(30u);

	Receive(Check(), 5001u);
	Receive(Check(true), 5002u);
	this->listener.Take();

	// The timer exists once a tuple is selected. It is a one-shot of the whole consent timeout: 30
	// s gives 30000 ms with no repeat.
	TimerHandle* timer = this->server->GetConsentCheckTimer();

	ASSERT_NE(timer, nullptr);
	EXPECT_TRUE(timer->IsActive());
	EXPECT_EQ(timer->GetTimeout(), 30000u);
	EXPECT_EQ(timer->GetRepeat(), 0u);

	CapturedLog log(LogLevel::WARN, &Settings::LogTags::ice);

	// Runs the timer callback directly instead of waiting 30 seconds.
	clock.Fire(timer, this->server.get());

	// Expiry removes every tuple newest first, then reports DISCONNECTED. The remote nomination is
	// reset, and the timer is stopped but kept.
	EXPECT_EQ(this->listener.Take(), (Events { "removed 5002", "removed 5001", "disconnected" }));
	EXPECT_EQ(
		log.sink.lines, Events { "WRTC::ICE::IceServer::OnTimer() | ICE consent expired due "
														 "to timeout, moving to 'disconnected' state" });
	EXPECT_EQ(this->server->GetState(), IceState::DISCONNECTED);
	EXPECT_TRUE(this->server->GetTuples().empty());
	EXPECT_EQ(this->server->GetSelectedTuple(), nullptr);
	EXPECT_EQ(this->server->GetRemoteNomination(), 0u);
	EXPECT_FALSE(timer->IsActive());

	// Back as from NEW, with the timer running again.
	Receive(Check(), 5003u);
	// From DISCONNECTED a plain check connects just as from NEW, and the same timer object starts
	// again.
	EXPECT_EQ(
		this->listener.Take(), (Events { "sent 2 0", "added 5003", "selected 5003", "connected" }));
	EXPECT_TRUE(timer->IsActive());
}

TEST_F(IceServerTest, ConsentOffNeverStartsATimer)
{
	// With a timeout of 0 no timer is ever created, not even after ICE completes.
	Create(0u);

	Receive(Check(true), 5001u);

	EXPECT_EQ(this->server->GetState(), IceState::COMPLETED);
	EXPECT_EQ(this->server->GetConsentCheckTimer(), nullptr);
}

TEST_F(IceServerTest, RemovingTuples)
{
	Create(30u);

	Receive(Check(true), 5001u);
	Receive(Check(), 5002u);
	Receive(Check(), 5003u);
	// A later USE-CANDIDATE on 5002 moves the selection away from 5001.
	Receive(Check(true), 5002u);
	this->listener.Take();
	ASSERT_EQ(SelectedPort(), "5002");

	// Each address lives in its own heap object, separate from any copy the server keeps, so
	// removal has to match tuples by address value.
	const auto tupleOf = [this](uint16_t port)
	{ return std::make_unique<struct sockaddr_in>(IceTest::loopbackAddress(port)); };
	const auto remove = [this](const std::unique_ptr<struct sockaddr_in>& addr)
	{
		RTC::TransportTuple tuple(this->socket, reinterpret_cast<const struct sockaddr*>(addr.get()));

		this->server->RemoveTuple(&tuple);
	};

	// Unknown: nothing.
	remove(tupleOf(6000u));
	EXPECT_TRUE(this->listener.Take().empty());

	// Not selected: only dropped.
	remove(tupleOf(5001u));
	EXPECT_EQ(this->listener.Take(), Events { "removed 5001" });
	EXPECT_EQ(SelectedPort(), "5002");

	// Selected, with another left: the newest remaining is selected.
	remove(tupleOf(5002u));
	// When the selected tuple goes, the newest remaining one, 5003, takes over. The state stays
	// COMPLETED and consent checking keeps running.
	EXPECT_EQ(this->listener.Take(), (Events { "removed 5002", "selected 5003" }));
	EXPECT_EQ(this->server->GetState(), IceState::COMPLETED);
	EXPECT_TRUE(this->server->GetConsentCheckTimer()->IsActive());

	// The last one.
	remove(tupleOf(5003u));
	EXPECT_EQ(this->listener.Take(), (Events { "removed 5003", "disconnected" }));
	EXPECT_EQ(this->server->GetState(), IceState::DISCONNECTED);
	EXPECT_EQ(this->server->GetSelectedTuple(), nullptr);
	EXPECT_EQ(this->server->GetRemoteNomination(), 0u);
	// The timer is stopped, not destroyed.
	EXPECT_FALSE(this->server->GetConsentCheckTimer()->IsActive());
}

TEST_F(IceServerTest, RemovalFromTheListenerDuringRemovalIsIgnored)
{
	TestClock clock;

	Create(30u);

	// Nine tuples with 5001 selected, so the ninth has already caused one eviction.
	for (uint16_t port = 5001u; port <= 5009u; ++port)
	{
		Receive(Check(port == 5001u), port);
	}

	// From here on the listener's removeAgainOnRemoved setting is on. The checks only need the
	// list sizes and the final events to stay right.
	this->listener.removeAgainOnRemoved = true;
	this->listener.Take();

	// Eviction, consent expiry and destruction all walk or change the list
	// while the listener runs.
	Receive(Check(), 5010u);
	// Eviction still leaves exactly MaxTuples tuples.
	EXPECT_EQ(this->server->GetTuples().size(), IceServer::MaxTuples);

	clock.Fire(this->server->GetConsentCheckTimer(), this->server.get());
	EXPECT_TRUE(this->server->GetTuples().empty());

	Receive(Check(), 5011u);
	Receive(Check(), 5012u);
	this->listener.Take();
	// Destruction reports the fragment and each remaining tuple exactly once, newest first.
	this->server.reset();
	EXPECT_EQ(
		this->listener.Take(),
		(Events { "fragment- " + LocalFragment, "removed 5012", "removed 5011" }));
}

TEST_F(IceServerTest, ForcingTheSelectedTuple)
{
	Create();

	const struct sockaddr_in first = IceTest::loopbackAddress(5001u);
	const struct sockaddr_in unknown = IceTest::loopbackAddress(6000u);
	RTC::TransportTuple firstTuple(this->socket, reinterpret_cast<const struct sockaddr*>(&first));
	RTC::TransportTuple unknownTuple(
		this->socket, reinterpret_cast<const struct sockaddr*>(&unknown));

	{
		CapturedLog log(LogLevel::WARN, &Settings::LogTags::ice);

		// In NEW there is nothing to force, so the call only warns.
		this->server->MayForceSelectedTuple(&firstTuple);
		EXPECT_EQ(
			log.sink.lines, Events { "WRTC::ICE::IceServer::MayForceSelectedTuple() | cannot force "
															 "selected tuple if not in state 'connected' or 'completed'" });
	}

	Receive(Check(), 5001u);
	Receive(Check(true), 5002u);
	this->listener.Take();

	{
		CapturedLog log(LogLevel::WARN, &Settings::LogTags::ice);

		// Only a tuple that is already stored can be forced.
		this->server->MayForceSelectedTuple(&unknownTuple);
		EXPECT_EQ(
			log.sink.lines, Events { "WRTC::ICE::IceServer::MayForceSelectedTuple() | cannot force "
															 "selected tuple if the given tuple was not already a valid one" });
	}

	// 5002 was selected through USE-CANDIDATE. Forcing 5001 moves the selection and reports no
	// state change.
	this->server->MayForceSelectedTuple(&firstTuple);
	EXPECT_EQ(this->listener.Take(), Events { "selected 5001" });

	// Already selected: nothing.
	this->server->MayForceSelectedTuple(&firstTuple);
	EXPECT_TRUE(this->listener.Take().empty());
}

TEST_F(IceServerTest, DestructionReportsFragmentsAndTuples)
{
	Create();

	Receive(Check(), 5001u);
	Receive(Check(), 5002u);
	this->server->RestartIce("newfragment", "newpassword");
	this->listener.Take();

	// Fragments are reported newest first, and then the tuples, also newest first.
	this->server.reset();

	EXPECT_EQ(
		this->listener.Take(), (Events { "fragment- newfragment", "fragment- " + LocalFragment,
																		 "removed 5002", "removed 5001" }));
}

TEST_F(IceServerTest, DumpListsStateTuplesAndSettings)
{
	Create(30u);

	Receive(Check(true), 5001u);

	// The sink collects each line Dump writes, in order.
	TestLogSink sink;

	this->server->Dump(0);

	// Fixed positions are checked only where the layout allows it. A tuple dump has no fixed
	// length, so the selected-tuple heading is searched for and the last three lines are counted
	// from the end.
	ASSERT_GE(sink.lines.size(), 6u);
	EXPECT_EQ(sink.lines[0], "X<IceServer>");
	EXPECT_EQ(sink.lines[1], "X  state: completed");
	EXPECT_EQ(sink.lines[2], "X  tuples:");
	EXPECT_EQ(sink.lines[3], "X    <TransportTuple>");
	EXPECT_NE(
		std::find(sink.lines.begin(), sink.lines.end(), "X  selected tuple:"), sink.lines.end());
	EXPECT_EQ(sink.lines[sink.lines.size() - 3], "X  consent timeout (ms): 30000");
	EXPECT_EQ(sink.lines[sink.lines.size() - 2], "X  remote nomination: 0");
	EXPECT_EQ(sink.lines.back(), "X</IceServer>");
}
