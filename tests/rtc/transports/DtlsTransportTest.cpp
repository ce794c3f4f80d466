#include "rtc/transports/DtlsTransport.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <sys/time.h>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "tests/DeathTest.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/TestLoop.hpp"
#include "worker/DepLibSRTP.hpp"
#include "worker/utils/Crypto.hpp"

namespace
{
	// Added to the wall clock that gettimeofday() below reports; 0 outside
	// OpenSslClock.
	std::atomic<int64_t> wallClockSkewUs { 0 };
} // namespace

// OpenSSL times DTLS retransmissions on the wall clock, read with
// gettimeofday(), not on the loop's clock. This definition, which the dynamic
// linker prefers to the C library's for the whole test program, lets a test
// move that clock past OpenSSL's deadlines instead of waiting for them. With
// no skew it is the real clock.
extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict tz) noexcept
{
	timespec now {};

	clock_gettime(CLOCK_REALTIME, &now);

	const int64_t us =
		static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000 + wallClockSkewUs.load();

	tv->tv_sec = static_cast<time_t>(us / 1000000);
	tv->tv_usec = static_cast<suseconds_t>(us % 1000000);

	if (tz)
	{
		std::memset(tz, 0, sizeof(struct timezone));
	}

	return 0;
}

namespace
{
	using Bytes = std::vector<uint8_t>;
	using Role = RTC::DtlsTransport::Role;
	using State = RTC::DtlsTransport::DtlsState;
	using Suite = RTC::SrtpSession::CryptoSuite;
	using Fingerprint = RTC::DtlsTransport::Fingerprint;
	using Algorithm = RTC::DtlsTransport::FingerprintAlgorithm;

	// RFC 5764 section 4.2.
	constexpr char KeyingLabel[] { "EXTRACTOR-dtls_srtp" };

	class RecordingListener : public RTC::DtlsTransport::Listener
	{
	public:
		struct Connected
		{
			Suite suite;
			Bytes localKey;
			Bytes remoteKey;
			std::string remoteCert;
		};

		// RTC::DtlsTransport::Listener.
	public:
		void OnDtlsTransportConnecting(const RTC::DtlsTransport* /*dtlsTransport*/) override
		{
			++this->connecting;
		}
		void OnDtlsTransportConnected(
			const RTC::DtlsTransport* /*dtlsTransport*/, Suite srtpCryptoSuite, uint8_t* srtpLocalKey,
			size_t srtpLocalKeyLen, uint8_t* srtpRemoteKey, size_t srtpRemoteKeyLen,
			std::string& remoteCert) override
		{
			this->connected.push_back(
				{ srtpCryptoSuite, Bytes(srtpLocalKey, srtpLocalKey + srtpLocalKeyLen),
					Bytes(srtpRemoteKey, srtpRemoteKey + srtpRemoteKeyLen), remoteCert });
		}
		void OnDtlsTransportFailed(const RTC::DtlsTransport* /*dtlsTransport*/) override
		{
			++this->failed;
		}
		void OnDtlsTransportClosed(const RTC::DtlsTransport* /*dtlsTransport*/) override
		{
			++this->closed;
		}
		void OnDtlsTransportSendData(
			const RTC::DtlsTransport* /*dtlsTransport*/, const uint8_t* data, size_t len) override
		{
			this->sent.emplace_back(data, data + len);
		}
		void OnDtlsTransportApplicationDataReceived(
			const RTC::DtlsTransport* /*dtlsTransport*/, const uint8_t* data, size_t len) override
		{
			this->received.emplace_back(data, data + len);
		}

	public:
		size_t connecting { 0u };
		std::vector<Connected> connected;
		size_t failed { 0u };
		size_t closed { 0u };
		std::deque<Bytes> sent;
		std::vector<Bytes> received;
	};

	// A transport with its recording owner. Records are only queued by the
	// listener and delivered later, never from inside OpenSSL's callbacks.
	struct Peer
	{
		Peer() : transport(std::make_unique<RTC::DtlsTransport>(&listener)) {}

		RecordingListener listener;
		std::unique_ptr<RTC::DtlsTransport> transport;
	};

	// A bare OpenSSL endpoint over memory BIOs, owned by the test: it checks the
	// transport against OpenSSL's own view (keying material, offered profiles).
	class RawPeer
	{
	public:
		RawPeer(SSL_CTX* ctx, bool server)
				: ssl(SSL_new(ctx)), readBio(BIO_new(BIO_s_mem())), writeBio(BIO_new(BIO_s_mem()))
		{
			SSL_set_mtu(this->ssl, RTC::DtlsTransport::DtlsMtu);
			DTLS_set_link_mtu(this->ssl, RTC::DtlsTransport::DtlsMtu);
			SSL_set_bio(this->ssl, this->readBio, this->writeBio);

			if (server)
			{
				SSL_set_accept_state(this->ssl);
			}
			else
			{
				SSL_set_connect_state(this->ssl);
			}

			this->Step();
		}
		RawPeer(const RawPeer&) = delete;
		RawPeer& operator=(const RawPeer&) = delete;
		~RawPeer() { SSL_free(this->ssl); }

		void Receive(const Bytes& datagram)
		{
			BIO_write(this->readBio, datagram.data(), static_cast<int>(datagram.size()));
			this->Step();
		}

		// Everything written since the last call, as one datagram (DTLS records
		// may share one).
		std::optional<Bytes> TakeSent()
		{
			const size_t pending = BIO_ctrl_pending(this->writeBio);

			if (pending == 0u)
			{
				return std::nullopt;
			}

			Bytes bytes(pending);

			BIO_read(this->writeBio, bytes.data(), static_cast<int>(pending));

			return bytes;
		}

		bool HandshakeDone() const { return SSL_is_init_finished(this->ssl) == 1; }

		Bytes ExportKeyingMaterial(size_t len) const
		{
			Bytes material(len);

			EXPECT_EQ(
				SSL_export_keying_material(
					this->ssl, material.data(), len, KeyingLabel, std::strlen(KeyingLabel), nullptr, 0u, 0),
				1);

			return material;
		}

	private:
		void Step()
		{
			SSL_do_handshake(this->ssl);
			ERR_clear_error();
		}

	private:
		SSL* ssl;
		BIO* readBio;  // owned through ssl
		BIO* writeBio; // owned through ssl
	};

	Fingerprint localFingerprint(Algorithm algorithm = Algorithm::SHA_256)
	{
		const auto& fingerprints = RTC::DtlsTransport::localFingerprints;
		const auto it = std::find_if(
			fingerprints.begin(), fingerprints.end(),
			[algorithm](const Fingerprint& f) { return f.algorithm == algorithm; });

		EXPECT_NE(it, fingerprints.end());

		return *it;
	}

	// Delivers queued records both ways until neither side has anything to say.
	void pump(Peer& a, Peer& b)
	{
		for (int round { 0 }; round < 50 && (!a.listener.sent.empty() || !b.listener.sent.empty());
				 ++round)
		{
			for (auto [from, to] : { std::pair { &a, &b }, std::pair { &b, &a } })
			{
				while (!from->listener.sent.empty() && to->transport)
				{
					const Bytes record = std::move(from->listener.sent.front());

					from->listener.sent.pop_front();
					to->transport->ProcessDtlsData(record.data(), record.size());
				}
			}
		}
	}

	void pump(Peer& peer, RawPeer& raw)
	{
		for (int round { 0 }; round < 50; ++round)
		{
			bool moved { false };

			while (!peer.listener.sent.empty())
			{
				raw.Receive(peer.listener.sent.front());
				peer.listener.sent.pop_front();
				moved = true;
			}

			while (auto datagram = raw.TakeSent())
			{
				peer.transport->ProcessDtlsData(datagram->data(), datagram->size());
				moved = true;
			}

			if (!moved)
			{
				return;
			}
		}
	}

	// OpenSSL's view of the time, moved forward by the test; back to the real
	// clock when it ends.
	class OpenSslClock
	{
	public:
		OpenSslClock() = default;
		OpenSslClock(const OpenSslClock&) = delete;
		OpenSslClock& operator=(const OpenSslClock&) = delete;
		~OpenSslClock() { wallClockSkewUs = 0; }

	public:
		void AdvanceMs(uint64_t ms) { wallClockSkewUs += static_cast<int64_t>(ms) * 1000; }
	};

	bool contains(const std::vector<std::string>& lines, const std::string& text)
	{
		return std::any_of(
			lines.begin(), lines.end(),
			[&text](const std::string& line) { return line.find(text) != std::string::npos; });
	}

	class DtlsTransportTest : public LoopTest
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();
			Utils::Crypto::ClassInit();
			RTC::DtlsTransport::ClassInit();
		}

		void TearDown() override
		{
			RTC::DtlsTransport::ClassDestroy();
			Utils::Crypto::ClassDestroy();
			LoopTest::TearDown();
		}

		// Both sides know the other's fingerprint before the handshake.
		static void Connect(Peer& client, Peer& server)
		{
			client.transport->SetRemoteFingerprint(localFingerprint());
			server.transport->SetRemoteFingerprint(localFingerprint());
			server.transport->Run(Role::SERVER);
			client.transport->Run(Role::CLIENT);
			pump(client, server);
		}
	};
} // namespace

TEST_F(DtlsTransportTest, ConnectsAndExchangesKeysAndData)
{
	Peer client;
	Peer server;

	Connect(client, server);

	ASSERT_EQ(client.transport->GetState(), State::CONNECTED);
	ASSERT_EQ(server.transport->GetState(), State::CONNECTED);
	ASSERT_EQ(client.listener.connected.size(), 1u);
	ASSERT_EQ(server.listener.connected.size(), 1u);
	EXPECT_EQ(client.listener.connecting, 1u);
	EXPECT_EQ(client.transport->GetLocalRole(), Role::CLIENT);
	EXPECT_EQ(server.transport->GetLocalRole(), Role::SERVER);
	EXPECT_FALSE(client.transport->GetTimer()->IsActive());

	const auto& c = client.listener.connected[0];
	const auto& s = server.listener.connected[0];

	// The first profile both offer.
	EXPECT_EQ(c.suite, Suite::AEAD_AES_256_GCM);
	EXPECT_EQ(s.suite, Suite::AEAD_AES_256_GCM);
	EXPECT_EQ(c.localKey.size(), 44u);
	EXPECT_EQ(c.localKey, s.remoteKey);
	EXPECT_EQ(c.remoteKey, s.localKey);
	EXPECT_NE(c.localKey, c.remoteKey);
	EXPECT_EQ(c.remoteCert.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
	EXPECT_EQ(c.remoteCert, s.remoteCert);

	// The exported keys protect and unprotect each other's SRTP.
	struct LibSrtp
	{
		LibSrtp() { DepLibSRTP::ClassInit(); }
		~LibSrtp() { DepLibSRTP::ClassDestroy(); }
	} libSrtp;
	RTC::SrtpSession outbound(
		RTC::SrtpSession::Type::OUTBOUND, c.suite, c.localKey.data(), c.localKey.size());
	RTC::SrtpSession inbound(
		RTC::SrtpSession::Type::INBOUND, s.suite, s.remoteKey.data(), s.remoteKey.size());
	Bytes rtp(100u, 0x11u);

	rtp[0] = 0x80u;

	const uint8_t* data = rtp.data();
	size_t len = rtp.size();

	ASSERT_TRUE(outbound.EncryptRtp(&data, &len));

	Bytes srtp(data, data + len);

	EXPECT_TRUE(inbound.DecryptSrtp(srtp.data(), &len));

	// Application data both ways, in order.
	const Bytes ping { 'p', 'i', 'n', 'g' };
	const Bytes pong(1200u, 0x42u);

	EXPECT_TRUE(client.transport->SendApplicationData(ping.data(), ping.size()));
	EXPECT_TRUE(server.transport->SendApplicationData(pong.data(), pong.size()));
	pump(client, server);

	EXPECT_EQ(server.listener.received, std::vector<Bytes> { ping });
	EXPECT_EQ(client.listener.received, std::vector<Bytes> { pong });

	// Closing one side tells the other (close-notify).
	client.transport.reset();
	pump(client, server);

	EXPECT_EQ(server.transport->GetState(), State::CLOSED);
	EXPECT_EQ(server.listener.closed, 1u);
	EXPECT_EQ(server.listener.failed, 0u);
	EXPECT_EQ(server.transport->GetLocalRole(), std::nullopt);
}

// Keys against OpenSSL's own export on the peer: the local master key is the
// local role's key followed by its salt, for every profile.
TEST_F(DtlsTransportTest, ExportsKeysOfTheNegotiatedProfile)
{
	const struct
	{
		const char* offered;
		Suite suite;
		size_t keyLen;
		size_t saltLen;
	} profiles[] = {
		{ "SRTP_AEAD_AES_256_GCM", Suite::AEAD_AES_256_GCM, 32u, 12u },
		{ "SRTP_AEAD_AES_128_GCM", Suite::AEAD_AES_128_GCM, 16u, 12u },
		{ "SRTP_AES128_CM_SHA1_80", Suite::AES_CM_128_HMAC_SHA1_80, 16u, 14u },
		{ "SRTP_AES128_CM_SHA1_32", Suite::AES_CM_128_HMAC_SHA1_32, 16u, 14u },
	};

	for (const auto& profile : profiles)
	{
		for (const Role role : { Role::CLIENT, Role::SERVER })
		{
			SCOPED_TRACE(
				testing::Message() << profile.offered << (role == Role::CLIENT ? " client" : " server"));

			// The raw peer offers one profile only.
			const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(
				SSL_CTX_new(DTLS_method()), SSL_CTX_free);

			ASSERT_EQ(SSL_CTX_use_certificate(ctx.get(), RTC::DtlsTransport::certificate), 1);
			ASSERT_EQ(SSL_CTX_use_PrivateKey(ctx.get(), RTC::DtlsTransport::privateKey), 1);
			ASSERT_EQ(SSL_CTX_set_tlsext_use_srtp(ctx.get(), profile.offered), 0);
			SSL_CTX_set_options(ctx.get(), SSL_OP_NO_QUERY_MTU);
			SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });

			Peer peer;
			RawPeer raw(ctx.get(), /*server*/ role == Role::CLIENT);

			peer.transport->SetRemoteFingerprint(localFingerprint());
			peer.transport->Run(role);
			pump(peer, raw);

			ASSERT_TRUE(raw.HandshakeDone());
			ASSERT_EQ(peer.listener.connected.size(), 1u);

			const auto& connected = peer.listener.connected[0];
			const size_t k = profile.keyLen;
			const size_t s = profile.saltLen;
			const Bytes material = raw.ExportKeyingMaterial(2u * (k + s));
			// client key | server key | client salt | server salt
			Bytes clientMaster(material.begin(), material.begin() + k);
			Bytes serverMaster(material.begin() + k, material.begin() + 2 * k);

			clientMaster.insert(
				clientMaster.end(), material.begin() + 2 * k, material.begin() + 2 * k + s);
			serverMaster.insert(serverMaster.end(), material.begin() + 2 * k + s, material.end());

			EXPECT_EQ(connected.suite, profile.suite);
			EXPECT_EQ(connected.localKey, role == Role::CLIENT ? clientMaster : serverMaster);
			EXPECT_EQ(connected.remoteKey, role == Role::CLIENT ? serverMaster : clientMaster);
		}
	}
}

// OpenSSL knows no SRTP profile beyond the four offered, so a peer without
// a common profile is one that sends no SRTP extension.
TEST_F(DtlsTransportTest, PeerWithoutACommonProfileFails)
{
	CapturedLog log(LogLevel::WARN, &Settings::LogTags::dtls);

	const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(
		SSL_CTX_new(DTLS_method()), SSL_CTX_free);

	ASSERT_EQ(SSL_CTX_use_certificate(ctx.get(), RTC::DtlsTransport::certificate), 1);
	ASSERT_EQ(SSL_CTX_use_PrivateKey(ctx.get(), RTC::DtlsTransport::privateKey), 1);
	SSL_CTX_set_options(ctx.get(), SSL_OP_NO_QUERY_MTU);

	Peer server;
	RawPeer client(ctx.get(), /*server*/ false);

	server.transport->SetRemoteFingerprint(localFingerprint());
	server.transport->Run(Role::SERVER);
	pump(server, client);

	EXPECT_EQ(server.transport->GetState(), State::FAILED);
	EXPECT_EQ(server.listener.failed, 1u);
	EXPECT_TRUE(server.listener.connected.empty());
	EXPECT_TRUE(contains(log.sink.lines, "SRTP crypto suite not negotiated"));
}

TEST_F(DtlsTransportTest, FingerprintMustMatchExactly)
{
	CapturedLog log(LogLevel::WARN, &Settings::LogTags::dtls);

	const Fingerprint right = localFingerprint();
	std::string lowerCase = right.value;
	std::string oneDigitOff = right.value;

	std::transform(lowerCase.begin(), lowerCase.end(), lowerCase.begin(), ::tolower);
	oneDigitOff.back() = oneDigitOff.back() == '0' ? '1' : '0';

	const struct
	{
		const char* name;
		Fingerprint announced;
	} cases[] = {
		{ "one digit off", { Algorithm::SHA_256, oneDigitOff } },
		{ "lower case", { Algorithm::SHA_256, lowerCase } },
		{ "other algorithm", { Algorithm::SHA_1, right.value } },
		{ "empty", { Algorithm::SHA_256, "" } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		log.sink.lines.clear();

		Peer client;
		Peer server;

		client.transport->SetRemoteFingerprint(right);
		server.transport->SetRemoteFingerprint(c.announced);
		server.transport->Run(Role::SERVER);
		client.transport->Run(Role::CLIENT);
		pump(client, server);

		EXPECT_EQ(server.transport->GetState(), State::FAILED);
		EXPECT_EQ(server.listener.failed, 1u);
		EXPECT_TRUE(server.listener.connected.empty());
		EXPECT_TRUE(
			contains(log.sink.lines, "does not match the announced one (" + c.announced.value + ")"));
		// Reset: a later Run starts from scratch.
		EXPECT_EQ(server.transport->GetLocalRole(), std::nullopt);
	}
}

// The controlling process may announce the fingerprint after the handshake.
TEST_F(DtlsTransportTest, FingerprintAfterTheHandshakeCompletesIt)
{
	CapturedLog log(LogLevel::DEBUG, &Settings::LogTags::dtls);

	Peer client;
	Peer server;

	client.transport->SetRemoteFingerprint(localFingerprint());
	server.transport->Run(Role::SERVER);
	client.transport->Run(Role::CLIENT);
	pump(client, server);

	EXPECT_EQ(client.transport->GetState(), State::CONNECTED);
	EXPECT_EQ(server.transport->GetState(), State::CONNECTING);
	EXPECT_TRUE(server.listener.connected.empty());

	log.sink.lines.clear();
	server.transport->Dump();

	EXPECT_TRUE(contains(log.sink.lines, "X  handshake done: yes"));

	server.transport->SetRemoteFingerprint(localFingerprint(Algorithm::SHA_512));

	EXPECT_TRUE(contains(log.sink.lines, "handshake already done, processing it right now"));
	EXPECT_EQ(server.transport->GetState(), State::CONNECTED);
	ASSERT_EQ(server.listener.connected.size(), 1u);
	EXPECT_EQ(server.listener.connected[0].localKey, client.listener.connected[0].remoteKey);
}

TEST_F(DtlsTransportTest, BrokenHandshakeFailsAndALaterRunStartsAfresh)
{
	CapturedLog log(LogLevel::WARN, &Settings::LogTags::dtls);

	Peer server;

	server.transport->SetRemoteFingerprint(localFingerprint());
	server.transport->Run(Role::SERVER);

	// A well-formed DTLS record carrying a ClientHello whose body is rubbish.
	const Bytes record {
		22u,   0xFEu, 0xFDu, 0u,    0u,    0u,    0u,    0u,    0u,    0u,
		0u,    0u,    22u,                      // record header
		1u,    0u,    0u,    10u,               // ClientHello, length
		0u,    0u,                              // message sequence
		0u,    0u,    0u,    0u,    0u,    10u, // fragment
		0xFFu, 0xFFu, 0xFFu, 0xFFu, 0xFFu, 0xFFu, 0xFFu, 0xFFu, 0xFFu, 0xFFu,
	};

	server.transport->ProcessDtlsData(record.data(), record.size());

	EXPECT_EQ(server.transport->GetState(), State::FAILED);
	EXPECT_EQ(server.listener.failed, 1u);
	EXPECT_TRUE(contains(log.sink.lines, "connection failed"));

	// The same transport handshakes normally afterwards.
	Peer client;

	server.listener.sent.clear();
	client.transport->SetRemoteFingerprint(localFingerprint());
	server.transport->Run(Role::SERVER);
	client.transport->Run(Role::CLIENT);
	pump(client, server);

	EXPECT_EQ(server.transport->GetState(), State::CONNECTED);
	EXPECT_EQ(client.transport->GetState(), State::CONNECTED);
	EXPECT_EQ(server.listener.connecting, 2u);
}

TEST_F(DtlsTransportTest, RunTwice)
{
	CapturedLog log(LogLevel::DEBUG, &Settings::LogTags::dtls);

	Peer peer;

	peer.transport->Run(Role::CLIENT);

	const size_t clientHellos = peer.listener.sent.size();

	ASSERT_EQ(clientHellos, 1u);

	// The same role: refused, nothing sent, nothing changed.
	log.sink.lines.clear();
	peer.transport->Run(Role::CLIENT);

	EXPECT_EQ(
		log.sink.lines,
		std::vector<std::string> {
			"ERTC::DtlsTransport::Run() | same local DTLS role provided, doing nothing" });
	EXPECT_EQ(peer.listener.connecting, 1u);
	EXPECT_EQ(peer.listener.sent.size(), clientHellos);

	// The other role: a reset, then a new start as server, which sends nothing.
	peer.transport->Run(Role::SERVER);

	EXPECT_TRUE(contains(log.sink.lines, "resetting DTLS due to local role change"));
	EXPECT_TRUE(contains(log.sink.lines, "running [role:server]"));
	EXPECT_EQ(peer.listener.connecting, 2u);
	EXPECT_EQ(peer.transport->GetState(), State::CONNECTING);
	EXPECT_EQ(peer.transport->GetLocalRole(), Role::SERVER);
	EXPECT_FALSE(peer.transport->GetTimer()->IsActive());
	EXPECT_EQ(peer.listener.failed, 0u);
}

TEST_F(DtlsTransportTest, RefusesDataOutsideItsStates)
{
	CapturedLog log(LogLevel::WARN, &Settings::LogTags::dtls);

	Peer peer;
	const Bytes data { 22u, 0xFEu, 0xFDu };

	peer.transport->ProcessDtlsData(data.data(), data.size());

	EXPECT_EQ(
		log.sink.lines,
		std::vector<std::string> {
			"ERTC::DtlsTransport::ProcessDtlsData() | cannot process data while not running" });
	EXPECT_EQ(peer.transport->GetState(), State::NEW);

	EXPECT_FALSE(peer.transport->SendApplicationData(data.data(), data.size()));
	EXPECT_TRUE(
		contains(log.sink.lines, "cannot send application data while DTLS is not fully connected"));

	Peer client;
	Peer server;

	Connect(client, server);
	ASSERT_EQ(client.transport->GetState(), State::CONNECTED);

	EXPECT_FALSE(client.transport->SendApplicationData(data.data(), 0u));
	EXPECT_TRUE(contains(log.sink.lines, "ignoring 0 length data"));
	EXPECT_TRUE(client.listener.sent.empty());
}

TEST_F(DtlsTransportTest, Dump)
{
	TestLogSink sink;
	Peer peer;

	peer.transport->Dump(1);
	peer.transport->Run(Role::CLIENT);
	peer.transport->Dump(0);

	EXPECT_EQ(
		sink.lines, (std::vector<std::string> {
									"X  <DtlsTransport>",
									"X    state: new",
									"X    role: none",
									"X    handshake done: no",
									"X  </DtlsTransport>",
									"X<DtlsTransport>",
									"X  state: connecting",
									"X  role: client",
									"X  handshake done: no",
									"X</DtlsTransport>",
								}));
}

TEST_F(DtlsTransportTest, ClientArmsTheFirstRetransmission)
{
	Peer peer;

	peer.transport->Run(Role::CLIENT);

	ASSERT_EQ(peer.listener.sent.size(), 1u);
	// A ClientHello (handshake record, message type 1).
	ASSERT_GT(peer.listener.sent[0].size(), 13u);
	EXPECT_EQ(peer.listener.sent[0][0], 22u);
	EXPECT_EQ(peer.listener.sent[0][13], 1u);

	// OpenSSL's default would be a second; the worker's callback makes it 100 ms
	// (less what passed since OpenSSL read its own clock).
	ASSERT_TRUE(peer.transport->GetTimer()->IsActive());
	EXPECT_LE(peer.transport->GetTimer()->GetTimeout(), 100u);
	EXPECT_GE(peer.transport->GetTimer()->GetTimeout(), 50u);
	EXPECT_EQ(peer.transport->GetTimer()->GetRepeat(), 0u);
}

// The loop timer counts from the loop's cached time, so it may expire before
// OpenSSL's own deadline: nothing is sent yet, and the timer runs again for
// what is left.
TEST_F(DtlsTransportTest, EarlyExpiryWaitsForTheDeadline)
{
	Peer peer;

	peer.transport->Run(Role::CLIENT);

	ASSERT_EQ(peer.listener.sent.size(), 1u);

	TestClock::Expire(peer.transport->GetTimer(), peer.transport.get());

	EXPECT_EQ(peer.listener.sent.size(), 1u);
	EXPECT_EQ(peer.transport->GetState(), State::CONNECTING);
	ASSERT_TRUE(peer.transport->GetTimer()->IsActive());
	EXPECT_LE(peer.transport->GetTimer()->GetTimeout(), 100u);
	EXPECT_GE(peer.transport->GetTimer()->GetTimeout(), 50u);
	EXPECT_EQ(peer.transport->GetTimer()->GetRepeat(), 0u);
}

// A client whose peer never answers, with OpenSSL's clock moved to each
// deadline and the timer expired there: the ClientHello goes out again after
// 0.1, 0.2, 0.4, 0.8, 1.6, 3.2 and 6.4 s, then every 4 s, until OpenSSL gives
// up and the transport fails.
TEST_F(DtlsTransportTest, UnansweredClientRetransmitsThenFails)
{
	CapturedLog log(LogLevel::WARN, &Settings::LogTags::dtls);
	OpenSslClock openSslClock;
	Peer peer;

	peer.transport->Run(Role::CLIENT);

	ASSERT_EQ(peer.listener.sent.size(), 1u);

	const Bytes clientHello = peer.listener.sent[0];
	// DTLS record header (RFC 6347 section 4.1): the sequence number changes
	// with each retransmission, the handshake message after it does not.
	constexpr size_t RecordHeaderLength { 13u };
	std::vector<uint64_t> waitsMs;

	for (int expiry { 0 }; expiry < 30 && peer.transport->GetState() == State::CONNECTING; ++expiry)
	{
		SCOPED_TRACE(expiry);

		TimerHandle* timer = peer.transport->GetTimer();

		ASSERT_TRUE(timer->IsActive());

		// OpenSSL reports what is left in whole ms: the time since it started
		// its deadline is lost.
		const uint64_t waitMs = timer->GetTimeout();
		const uint64_t fullMs = waitMs < 100u ? 100u : (waitMs + 99u) / 100u * 100u;

		waitsMs.push_back(fullMs);

		const size_t sent = peer.listener.sent.size();

		openSslClock.AdvanceMs(fullMs);
		TestClock::Expire(timer, peer.transport.get());

		if (peer.transport->GetState() != State::CONNECTING)
		{
			EXPECT_EQ(peer.listener.sent.size(), sent);

			break;
		}

		ASSERT_EQ(peer.listener.sent.size(), sent + 1u);

		const Bytes& again = peer.listener.sent.back();

		ASSERT_EQ(again.size(), clientHello.size());
		EXPECT_TRUE(std::equal(
			again.begin() + RecordHeaderLength, again.end(), clientHello.begin() + RecordHeaderLength));
		EXPECT_FALSE(std::equal(again.begin(), again.end(), clientHello.begin()));
	}

	const std::vector<uint64_t> ramp { 100u, 200u, 400u, 800u, 1600u, 3200u, 6400u };

	ASSERT_GT(waitsMs.size(), ramp.size() + 1u);
	EXPECT_EQ(std::vector<uint64_t>(waitsMs.begin(), waitsMs.begin() + ramp.size()), ramp);
	EXPECT_EQ(
		std::vector<uint64_t>(waitsMs.begin() + ramp.size(), waitsMs.end()),
		std::vector<uint64_t>(waitsMs.size() - ramp.size(), 4000u));

	EXPECT_EQ(peer.transport->GetState(), State::FAILED);
	EXPECT_EQ(peer.listener.failed, 1u);
	EXPECT_TRUE(peer.listener.connected.empty());
	EXPECT_TRUE(contains(log.sink.lines, "DTLSv1_handle_timeout() failed"));
	EXPECT_FALSE(peer.transport->GetTimer()->IsActive());
	EXPECT_EQ(peer.transport->GetLocalRole(), std::nullopt);
}

// OpenSSL runs the retransmission timer on its own wall clock, so the
// schedule is checked at the callback OpenSSL asks for each next timeout.
TEST(DtlsTransport, RetransmissionTimeoutsDoubleUpToTheCeiling)
{
	const unsigned int schedule[] = { 100000u,  200000u,  400000u,  800000u, 1600000u,
																		3200000u, 6400000u, 4000000u, 4000000u };
	unsigned int timeoutUs { 0u };

	for (const unsigned int expected : schedule)
	{
		SCOPED_TRACE(timeoutUs);

		timeoutUs = RTC::DtlsTransport::OnSslDtlsTimer(nullptr, timeoutUs);

		EXPECT_EQ(timeoutUs, expected);
		// Always far below the wait that fails the transport.
		EXPECT_LT(timeoutUs / 1000u, RTC::DtlsTransport::MaxTimeoutMs);
	}

	const struct
	{
		unsigned int previous;
		unsigned int next;
	} edges[] = {
		{ 1u, 2u },
		{ 3999999u, 7999998u },
		{ 4000000u, 4000000u },
		{ 60000000u, 4000000u },
	};

	for (const auto& edge : edges)
	{
		EXPECT_EQ(RTC::DtlsTransport::OnSslDtlsTimer(nullptr, edge.previous), edge.next);
	}
}

TEST_F(DtlsTransportTest, RunWithoutAConcreteRoleAborts)
{
	Peer peer;

	EXPECT_DEATH(
		peer.transport->Run(Role::AUTO),
		"\\(ABORT\\) RTC::DtlsTransport::Run\\(\\) \\| failed assertion `localRole == Role::CLIENT "
		"\\|\\| localRole == Role::SERVER`: local DTLS role must be 'client' or 'server'");
}

// OpenSSL reports a failed export with 0 or -1: neither may hand the unset
// material to SRTP as keys.
TEST_F(DtlsTransportTest, FailedKeyExportAborts)
{
	for (const int failure : { 0, -1 })
	{
		SCOPED_TRACE(failure);

		static int result;

		result = failure;
		RTC::DtlsTransport::exportKeyingMaterial =
			[](SSL*, unsigned char*, size_t, const char*, size_t, const unsigned char*, size_t, int)
		{ return result; };

		EXPECT_DEATH(
			{
				Peer client;
				Peer server;

				Connect(client, server);
			},
			"\\(ABORT\\) RTC::DtlsTransport::ExtractSrtpKeys\\(\\) \\| failed assertion `ret == 1`: "
			"SSL_export_keying_material\\(\\) failed");

		RTC::DtlsTransport::exportKeyingMaterial = SSL_export_keying_material;
	}
}
