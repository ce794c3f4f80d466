// Plain transports of a worker process driven through its channel and real
// UDP on 127.0.0.1: creation and its errors, the dump and statistics, connect
// with its error texts in order, SRTP keys, comedia learning of the RTP and
// RTCP ends, and ports given back on close.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"

using namespace PlainTest;

namespace
{
	// How one request was answered.
	struct Answer
	{
		// True when the worker accepted the request; for a refusal, `error` holds the error type
		// the tests expect ("TypeError" or "Error") and `reason` the full text, both empty on
		// acceptance.
		bool accepted;
		std::string error;
		std::string reason;
	};

	// Errors of forwarded requests name their method.
	std::string OnConnect(const std::string& text)
	{
		// Appends the method tag the worker adds to a refused connect, e.g. "missing ip" becomes
		// "missing ip [method:plainTransport.connect]".
		return text + " [method:plainTransport.connect]";
	}

	// Same for a refused router.createPlainTransport, e.g. "missing srtpCryptoSuite
	// [method:router.createPlainTransport]".
	std::string OnCreate(const std::string& text)
	{
		return text + " [method:router.createPlainTransport]";
	}

	// ASSERT_NE returns only from this helper, so on a missing answer the calling test goes on;
	// the three checks compare every field of the answer, empty strings included.
	void ExpectAnswer(const std::shared_ptr<ReceivedMessage>& response, const Answer& expected)
	{
		ASSERT_NE(response, nullptr);
		EXPECT_EQ(response->Accepted(), expected.accepted);
		EXPECT_EQ(response->Error(), expected.error);
		EXPECT_EQ(response->Reason(), expected.reason);
	}

	// Each test starts its own worker process through `worker`, so transports, ports and logs
	// never carry over between tests.
	class PlainTransportProcess : public ::testing::Test
	{
	protected:
		// The debug level and the rtp, rtcp and sctp tags make the worker log the lines that the
		// comedia tests wait for with AwaitLog; without them those waits would fail.
		explicit PlainTransportProcess(
			std::vector<std::string> args = { "--logLevel=debug", "--logTags=rtp", "--logTags=rtcp",
																				"--logTags=sctp" })
				: worker(std::move(args))
		{
		}

		// Every transport in these tests is made under router "r1", so it must exist before any
		// test body runs.
		void SetUp() override
		{
			ASSERT_TRUE(this->worker.AwaitRunning());
			ExpectAnswer(
				this->worker.Request(Method::WORKER_CREATE_ROUTER, "", CreateRouter("r1")),
				{ true, "", "" });
		}

		// Closing by notification and expecting exit code 0 makes an unclean shutdown fail the
		// test that caused it.
		void TearDown() override
		{
			this->worker.Notify(Event::WORKER_CLOSE, "");
			EXPECT_EQ(this->worker.Wait(), 0);
		}

		// Returns the dump, or nullptr with a failure recorded when the request gets no answer or
		// is refused.
		const FBS::PlainTransport::DumpResponse*
		Create(const std::string& id, const PlainOptions& options)
		{
			// Stored in `created` because the returned dump points into this message's buffer; it
			// stays valid only until the next Create.
			this->created = this->worker.Request(
				Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1", CreatePlainTransport(id, options));

			EXPECT_NE(this->created, nullptr);

			// The check above does not stop the method, so a null answer is handled here too.
			if (!this->created || !this->created->Accepted())
			{
				ADD_FAILURE() << (this->created ? this->created->Reason() : "no answer");

				return nullptr;
			}

			return this->created->Body<FBS::PlainTransport::DumpResponse>();
		}

		// The body defaults to nullptr for requests that carry none, such as TRANSPORT_GET_STATS
		// and TRANSPORT_DUMP.
		std::shared_ptr<ReceivedMessage> Request(
			Method method, const std::string& handlerId,
			const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			return this->worker.Request(method, handlerId, body);
		}

		WorkerDriver worker;
		std::shared_ptr<ReceivedMessage> created;
	};

	// Gives only the port range arguments, so these tests run without the debug logs of the base
	// fixture.
	class PlainTransportFullRange : public PlainTransportProcess
	{
	protected:
		PlainTransportFullRange() : PlainTransportProcess({ "--rtcMinPort=0", "--rtcMaxPort=65535" }) {}
	};
} // namespace

// Every refused request uses the id "t1", so the final successful Create with that id shows each
// refusal left nothing registered.
TEST_F(PlainTransportProcess, CreateErrors)
{
	PlainOptions tcp;

	tcp.listenInfo.protocol = FBS::Transport::Protocol::TCP;
	ExpectAnswer(
		Request(Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1", CreatePlainTransport("t1", tcp)),
		{ false, "TypeError", OnCreate("unsupported listen protocol") });

	PlainOptions rtcpTcp;

	rtcpTcp.rtcpMux = false;
	// A separate RTCP listen info applies only with rtcpMux off, so it is set here just so its
	// protocol can be made TCP.
	rtcpTcp.rtcpListenInfo = ListenInfo {};
	rtcpTcp.rtcpListenInfo->protocol = FBS::Transport::Protocol::TCP;
	ExpectAnswer(
		Request(Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1", CreatePlainTransport("t1", rtcpTcp)),
		{ false, "TypeError", OnCreate("unsupported RTCP listen protocol") });

	PlainOptions srtp;

	// SRTP is enabled with no crypto suite, which is the case refused below.
	srtp.enableSrtp = true;
	ExpectAnswer(
		Request(Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1", CreatePlainTransport("t1", srtp)),
		{ false, "TypeError", OnCreate("missing srtpCryptoSuite") });

	// Nothing of the failed ones stayed registered.
	ASSERT_NE(Create("t1", PlainOptions {}), nullptr);
}

TEST_F(PlainTransportProcess, DumpAndStatsBeforeConnect)
{
	PlainOptions options;

	options.rtcpMux = false;
	// The dump reports the announced address as the local address in place of the bound IP.
	options.listenInfo.announcedAddress = "media.example.com";

	const auto* dump = Create("t1", options);

	ASSERT_NE(dump, nullptr);
	EXPECT_FALSE(dump->rtcpMux());
	EXPECT_FALSE(dump->comedia());
	EXPECT_EQ(dump->tuple()->localAddress()->str(), "media.example.com");
	EXPECT_EQ(dump->tuple()->remoteIp(), nullptr);
	EXPECT_EQ(dump->tuple()->remotePort(), 0u);
	ASSERT_NE(dump->rtcpTuple(), nullptr);
	// The RTCP socket took the RTP listen info, announced address included,
	// and another port of the configured range.
	EXPECT_EQ(dump->rtcpTuple()->localAddress()->str(), "media.example.com");
	EXPECT_NE(dump->rtcpTuple()->localPort(), dump->tuple()->localPort());
	// No rtcMinPort or rtcMaxPort is passed here, so the worker's own range applies, which the
	// test takes to be 10000 to 59999.
	EXPECT_GE(dump->tuple()->localPort(), 10000u);
	EXPECT_LE(dump->tuple()->localPort(), 59999u);
	EXPECT_EQ(dump->srtpParameters(), nullptr);
	EXPECT_EQ(dump->base()->id()->str(), "t1");

	auto stats = Request(Method::TRANSPORT_GET_STATS, "t1");

	ASSERT_TRUE(stats && stats->Accepted());

	const auto* body = stats->Body<FBS::PlainTransport::GetStatsResponse>();

	ASSERT_NE(body, nullptr);
	EXPECT_EQ(body->tuple()->localPort(), dump->tuple()->localPort());
	// Before connect the statistics carry no RTCP tuple, although the dump above has one.
	EXPECT_EQ(body->rtcpTuple(), nullptr);

	auto dumpAgain = Request(Method::TRANSPORT_DUMP, "t1");

	ASSERT_TRUE(dumpAgain && dumpAgain->Accepted());
	EXPECT_NE(dumpAgain->Body<FBS::PlainTransport::DumpResponse>(), nullptr);
}

TEST_F(PlainTransportProcess, ConnectErrorsInTheirOrderThenSuccess)
{
	PlainOptions options;

	options.rtcpMux = false;
	ASSERT_NE(Create("t1", options), nullptr);

	// Each case is valid in every field except one, so each answer names the check that field
	// fails.
	const struct
	{
		ConnectOptions connect;
		Answer answer;
	} cases[] = {
		{ { "127.0.0.1", 4000u, 4001u, FBS::SrtpParameters::SrtpCryptoSuite::AEAD_AES_128_GCM, "a2V5" },
			{ false, "TypeError", OnConnect("invalid srtpParameters (SRTP not enabled)") } },
		{ { "", 4000u, 4001u }, { false, "TypeError", OnConnect("missing ip") } },
		{ { "not-an-ip", 4000u, 4001u }, { false, "TypeError", OnConnect("invalid IP 'not-an-ip'") } },
		{ { "127.0.0.1", std::nullopt, 4001u }, { false, "TypeError", OnConnect("missing port") } },
		{ { "127.0.0.1", 4000u, std::nullopt },
			{ false, "TypeError", OnConnect("missing rtcpPort (required with rtcpMux disabled)") } },
	};

	// A refused connect leaves the transport unconnected, so the same transport can take every
	// case in turn.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.answer.reason);

		ExpectAnswer(Request(Method::PLAINTRANSPORT_CONNECT, "t1", Connect(c.connect)), c.answer);
	}

	// Two real sockets give ports that the success answer must echo as the remote RTP and RTCP
	// ports.
	PlainPeer rtp;
	PlainPeer rtcp;
	auto response = Request(
		Method::PLAINTRANSPORT_CONNECT, "t1", Connect({ "127.0.0.1", rtp.Port(), rtcp.Port() }));

	ASSERT_TRUE(response && response->Accepted()) << (response ? response->Reason() : "");

	const auto* body = response->Body<FBS::PlainTransport::ConnectResponse>();

	EXPECT_EQ(body->tuple()->remoteIp()->str(), "127.0.0.1");
	EXPECT_EQ(body->tuple()->remotePort(), rtp.Port());
	ASSERT_NE(body->rtcpTuple(), nullptr);
	EXPECT_EQ(body->rtcpTuple()->remotePort(), rtcp.Port());
	EXPECT_EQ(body->srtpParameters(), nullptr);

	// A second connect fails as "Error", not "TypeError", even with arguments the first one
	// accepted.
	ExpectAnswer(
		Request(
			Method::PLAINTRANSPORT_CONNECT, "t1", Connect({ "127.0.0.1", rtp.Port(), rtcp.Port() })),
		{ false, "Error", OnConnect("connect() already called") });

	// Now connected: the statistics carry the RTCP tuple.
	auto stats = Request(Method::TRANSPORT_GET_STATS, "t1");

	ASSERT_TRUE(stats && stats->Accepted());
	ASSERT_NE(stats->Body<FBS::PlainTransport::GetStatsResponse>()->rtcpTuple(), nullptr);
}

// PlainOptions defaults to rtcpMux on, so any rtcpPort is refused.
TEST_F(PlainTransportProcess, RtcpMuxRefusesAnRtcpPort)
{
	ASSERT_NE(Create("t1", PlainOptions {}), nullptr);

	ExpectAnswer(
		Request(Method::PLAINTRANSPORT_CONNECT, "t1", Connect({ "127.0.0.1", 4000u, 4001u })),
		{ false, "TypeError", OnConnect("cannot set rtcpPort with rtcpMux enabled") });
}

TEST_F(PlainTransportProcess, SrtpKeysAndTheirErrors)
{
	PlainOptions options;

	options.enableSrtp = true;
	options.srtpCryptoSuite = FBS::SrtpParameters::SrtpCryptoSuite::AES_CM_128_HMAC_SHA1_80;

	const auto* dump = Create("t1", options);

	ASSERT_NE(dump, nullptr);
	ASSERT_NE(dump->srtpParameters(), nullptr);
	EXPECT_EQ(
		dump->srtpParameters()->cryptoSuite(),
		FBS::SrtpParameters::SrtpCryptoSuite::AES_CM_128_HMAC_SHA1_80);
	// 30 bytes of key and salt.
	EXPECT_EQ(dump->srtpParameters()->keyBase64()->str().size(), 40u);

	// Kept to show that a later connect draws a new local key.
	const std::string firstKey = dump->srtpParameters()->keyBase64()->str();

	// With SRTP enabled, a connect that carries no remote SRTP parameters is refused.
	ExpectAnswer(
		Request(Method::PLAINTRANSPORT_CONNECT, "t1", Connect({ "127.0.0.1", 4000u })),
		{ false, "TypeError", OnConnect("missing srtpParameters (SRTP enabled)") });

	// The remote side picks AES-128-GCM: 28 bytes; a 30-byte key is refused,
	// but the local key is redrawn for the new suite all the same.
	const char* key30 = "MDEyMzQ1Njc4OWFiY2RlZmdoaWprbG1ub3BxcnN0";
	const char* key28 = "MDEyMzQ1Njc4OWFiY2RlZmdoaWprbG1ub3Bxcg==";

	ExpectAnswer(
		Request(
			Method::PLAINTRANSPORT_CONNECT, "t1",
			Connect({ "127.0.0.1", 4000u, std::nullopt,
								FBS::SrtpParameters::SrtpCryptoSuite::AEAD_AES_128_GCM, key30 })),
		{ false, "TypeError", OnConnect("invalid decoded SRTP key length") });

	// A failure after the sessions were made; the next connect replaces them.
	ExpectAnswer(
		Request(
			Method::PLAINTRANSPORT_CONNECT, "t1",
			Connect({ "", 4000u, std::nullopt, FBS::SrtpParameters::SrtpCryptoSuite::AEAD_AES_128_GCM,
								key28 })),
		{ false, "TypeError", OnConnect("missing ip") });

	// Succeeds after the two failures above, so neither failure left the transport in a state that
	// blocks connect.
	auto response = Request(
		Method::PLAINTRANSPORT_CONNECT, "t1",
		Connect({ "127.0.0.1", 4000u, std::nullopt,
							FBS::SrtpParameters::SrtpCryptoSuite::AEAD_AES_128_GCM, key28 }));

	ASSERT_TRUE(response && response->Accepted()) << (response ? response->Reason() : "");

	const auto* srtp = response->Body<FBS::PlainTransport::ConnectResponse>()->srtpParameters();

	ASSERT_NE(srtp, nullptr);
	EXPECT_EQ(srtp->cryptoSuite(), FBS::SrtpParameters::SrtpCryptoSuite::AEAD_AES_128_GCM);
	// 28 bytes encode to 40 Base64 characters (9 full groups of 3 plus one byte padded with "=="),
	// the same length as the 30-byte key, so only the next check shows the key changed.
	EXPECT_EQ(srtp->keyBase64()->str().size(), 40u);
	EXPECT_NE(srtp->keyBase64()->str(), firstKey);
}

TEST_F(PlainTransportProcess, ComediaLearnsRtpAndRtcpEndsSeparately)
{
	PlainOptions options;

	options.rtcpMux = false;
	options.comedia = true;

	const auto* dump = Create("t1", options);

	ASSERT_NE(dump, nullptr);

	// With rtcpMux off the transport has two sockets, and comedia learns the remote end of each on
	// its own.
	const uint16_t rtpPort = dump->tuple()->localPort();
	const uint16_t rtcpPort = dump->rtcpTuple()->localPort();
	PlainPeer rtpPeer;
	PlainPeer rtcpPeer;
	// A third socket sends from a port neither end was learnt from.
	PlainPeer intruder;

	// RTCP first: learnt as the RTCP end, which does not connect the transport.
	rtcpPeer.SendTo(rtcpPort, RtcpReceiverReport(1111u));

	auto rtcpTuple = this->worker.AwaitNotification("t1", Event::PLAINTRANSPORT_RTCP_TUPLE);

	ASSERT_NE(rtcpTuple, nullptr);
	EXPECT_EQ(
		rtcpTuple->Notification()
			->body_as_PlainTransport_RtcpTupleNotification()
			->tuple()
			->remotePort(),
		rtcpPeer.Port());

	auto stats = Request(Method::TRANSPORT_GET_STATS, "t1");

	// Learning the RTCP end leaves the RTP tuple unset, so the transport is still not connected.
	EXPECT_EQ(stats->Body<FBS::PlainTransport::GetStatsResponse>()->tuple()->remoteIp(), nullptr);

	rtpPeer.SendTo(rtpPort, RtpPacket(100u, 1u, 1000u, 2222u));

	auto tuple = this->worker.AwaitNotification("t1", Event::PLAINTRANSPORT_TUPLE);

	ASSERT_NE(tuple, nullptr);
	EXPECT_EQ(
		tuple->Notification()->body_as_PlainTransport_TupleNotification()->tuple()->remotePort(),
		rtpPeer.Port());

	// Another sender is ignored from now on, on either socket.
	intruder.SendTo(rtpPort, RtpPacket(100u, 1u, 1000u, 3333u));
	// Found only because the fixture turns on the rtp and rtcp log tags.
	EXPECT_TRUE(this->worker.AwaitLog("ignoring RTP packet from unknown IP:port"));
	intruder.SendTo(rtcpPort, RtcpReceiverReport(3333u));
	EXPECT_TRUE(this->worker.AwaitLog("ignoring RTCP packet from unknown IP:port"));

	// A comedia connect answers with the learnt tuple.
	auto response = Request(Method::PLAINTRANSPORT_CONNECT, "t1", Connect({}));

	// Connect with no arguments is accepted in comedia mode and answers with the tuple learnt from
	// rtpPeer.
	ASSERT_TRUE(response && response->Accepted()) << (response ? response->Reason() : "");
	EXPECT_EQ(
		response->Body<FBS::PlainTransport::ConnectResponse>()->tuple()->remotePort(), rtpPeer.Port());
}

TEST_F(PlainTransportProcess, ComediaConnectBeforeAnyPacketAnswersTheLocalTuple)
{
	PlainOptions options;

	options.comedia = true;

	const auto* dump = Create("t1", options);

	ASSERT_NE(dump, nullptr);

	// No packet has arrived yet, so there is no remote end to report.
	auto response = Request(Method::PLAINTRANSPORT_CONNECT, "t1", Connect({}));

	ASSERT_TRUE(response && response->Accepted()) << (response ? response->Reason() : "");

	const auto* tuple = response->Body<FBS::PlainTransport::ConnectResponse>()->tuple();

	EXPECT_EQ(tuple->localPort(), dump->tuple()->localPort());
	// The default listen IP, which CreatePlainTransport uses when no other is given.
	EXPECT_EQ(tuple->localAddress()->str(), "127.0.0.1");
	EXPECT_EQ(tuple->remoteIp(), nullptr);
}

TEST_F(PlainTransportProcess, ComediaWithSrtpDropsMediaBeforeConnect)
{
	PlainOptions options;

	options.comedia = true;
	options.enableSrtp = true;
	options.srtpCryptoSuite = FBS::SrtpParameters::SrtpCryptoSuite::AEAD_AES_128_GCM;

	const auto* dump = Create("t1", options);

	ASSERT_NE(dump, nullptr);

	const uint16_t port = dump->tuple()->localPort();
	PlainPeer peer;

	// With SRTP on, RTP and RTCP arriving before connect cannot be used, and the checks below show
	// they did not set the tuple.
	peer.SendTo(port, RtpPacket(100u, 1u, 1000u, 2222u));
	peer.SendTo(port, RtcpReceiverReport(2222u));

	// SCTP needs no SRTP: it is learnt from and connects the transport.
	std::vector<uint8_t> sctp(12u, 0u);

	sctp[0] = 0x13;
	sctp[1] = 0x88;
	sctp[2] = 0x13;
	sctp[3] = 0x88;
	peer.SendTo(port, sctp);

	auto tuple = this->worker.AwaitNotification("t1", Event::PLAINTRANSPORT_TUPLE);

	ASSERT_NE(tuple, nullptr);
	// The SCTP datagram sets the tuple first and is then dropped because SCTP is not enabled on
	// this transport.
	EXPECT_TRUE(this->worker.AwaitLog("setting RTP/SCTP tuple (comedia mode enabled)"));
	EXPECT_TRUE(this->worker.AwaitLog("ignoring SCTP packet (SCTP not enabled)"));

	// The media sent before it was dropped without a word.
	for (const auto& line : this->worker.Logs())
	{
		// Neither the RTP nor the RTCP sent first left a tuple or decryption log line.
		EXPECT_EQ(line.find("setting RTP tuple"), std::string::npos) << line;
		EXPECT_EQ(line.find("DecryptSrtp"), std::string::npos) << line;
	}

	// Exactly one tuple notification.
	size_t tupleNotifications { 0u };

	// Received() holds every message the worker sent, so counting tuple notifications here covers
	// the whole test.
	for (const auto& message : this->worker.Received())
	{
		const auto* notification = message->Notification();

		tupleNotifications +=
			notification && notification->event() == Event::PLAINTRANSPORT_TUPLE ? 1u : 0u;
	}

	EXPECT_EQ(tupleNotifications, 1u);
}

TEST_F(PlainTransportProcess, ClosingGivesThePortsBack)
{
	PlainPeer probe;
	// A one-port range: the second transport fits only after the first is closed.
	const uint16_t port = probe.Port();
	PlainOptions options;

	// The probe learnt a free port from the system; closing its socket frees that port, and the
	// fresh unbound socket takes its place in `fd`.
	close(probe.fd);
	probe.fd = socket(AF_INET, SOCK_DGRAM, 0);

	options.listenInfo.minPort = port;
	options.listenInfo.maxPort = port;

	ASSERT_NE(Create("t1", options), nullptr);
	// With a one-port range the worker tries once, which the numAttempt:1 in the reason shows.
	ExpectAnswer(
		Request(Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1", CreatePlainTransport("t2", options)),
		{ false, "Error",
			OnCreate("no more available ports [protocol:udp, "
							 "ip:'127.0.0.1', numAttempt:1]") });
	// The transport is closed through its router, which must free its port.
	ExpectAnswer(
		Request(Method::ROUTER_CLOSE_TRANSPORT, "r1", CloseTransport("t1")), { true, "", "" });

	const auto* dump = Create("t2", options);

	ASSERT_NE(dump, nullptr);
	// The port freed by closing t1 is bound again.
	EXPECT_EQ(dump->tuple()->localPort(), port);
}

// A configured range of every port: the count does not wrap and port 0 is
// never bound.
TEST_F(PlainTransportFullRange, TransportsBindInARangeOfAllPorts)
{
	// Two transports with rtcpMux off need four ports in all from the full range.
	for (const char* id : { "t1", "t2" })
	{
		PlainOptions options;

		options.rtcpMux = false;

		const auto* dump = Create(id, options);

		ASSERT_NE(dump, nullptr);
		EXPECT_NE(dump->tuple()->localPort(), 0u);
		EXPECT_NE(dump->rtcpTuple()->localPort(), 0u);
	}
}
