// A WebRTC transport in this process whose DTLS handshake yields keys that no
// SRTP session can be made of: the transport reports nothing as connected,
// and a later handshake whose sessions can be made connects it.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/ChannelSocket.hpp"
#include "rtc/routing/Router.hpp"
#include "rtc/transports/DtlsTransport.hpp"
#include "rtc/transports/WebRtcTransport.hpp"
#include "tests/TestLoop.hpp"
#include "tests/channel/ChannelHost.hpp"
#include "tests/rtc/transports/WebRtcPeer.hpp"
#include "worker/DepLibSRTP.hpp"
#include "worker/utils/Crypto.hpp"

namespace
{
	class WebRtcTransportSrtpFailure : public LoopTest
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();
			Utils::Crypto::ClassInit();
			RTC::DtlsTransport::ClassInit();

			this->channel = std::make_unique<Channel::ChannelSocket>(
				ChannelHost::Read, &this->host, ChannelHost::Write, &this->host);
			this->shared = std::make_unique<RTC::Shared>(
				std::make_unique<ChannelMessageRegistrator>(),
				std::make_unique<Channel::ChannelNotifier>(this->channel.get()));
			this->router = std::make_unique<RTC::Router>(this->shared.get(), "r1", nullptr);

			flatbuffers::FlatBufferBuilder builder;
			const auto body = WebRtcTest::CreateWebRtcTransport("t1", { WebRtcTest::Listen {} })(builder);

			builder.Finish(body.second);

			const auto* request =
				flatbuffers::GetRoot<FBS::Router::CreateWebRtcTransportRequest>(builder.GetBufferPointer());

			this->transport = std::make_unique<RTC::WebRtcTransport>(
				this->shared.get(), "t1", this->router.get(), request->options());
		}

		void TearDown() override
		{
			this->transport.reset();

			if (this->srtpInitialized)
			{
				DepLibSRTP::ClassDestroy();
			}

			this->router.reset();
			this->shared.reset();
			this->channel->Close();
			this->channel.reset();
			RTC::DtlsTransport::ClassDestroy();
			Utils::Crypto::ClassDestroy();

			LoopTest::TearDown();
		}

		// What the DTLS transport reports once its handshake is done.
		void DtlsConnected()
		{
			std::vector<uint8_t> localKey(30u, 0x11u);
			std::vector<uint8_t> remoteKey(30u, 0x22u);
			std::string remoteCert { "-----BEGIN CERTIFICATE-----" };

			this->transport->OnDtlsTransportConnected(
				nullptr, RTC::SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_80, localKey.data(),
				localKey.size(), remoteKey.data(), remoteKey.size(), remoteCert);
		}

		// The DTLS states notified for the transport so far.
		std::vector<FBS::WebRtcTransport::DtlsState> DtlsStates()
		{
			std::vector<FBS::WebRtcTransport::DtlsState> states;

			for (const auto& frame : this->host.Frames())
			{
				const auto* notification = frame->Notification();

				if (
					notification && notification->handlerId()->str() == "t1" &&
					notification->event() == FBS::Notification::Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE)
				{
					states.push_back(
						notification->body_as_WebRtcTransport_DtlsStateChangeNotification()->dtlsState());
				}
			}

			return states;
		}

		ChannelHost host;
		std::unique_ptr<Channel::ChannelSocket> channel;
		std::unique_ptr<RTC::Shared> shared;
		std::unique_ptr<RTC::Router> router;
		std::unique_ptr<RTC::WebRtcTransport> transport;
		bool srtpInitialized { false };
	};
} // namespace

TEST_F(WebRtcTransportSrtpFailure, NoSessionsNoConnectedUntilAHandshakeThatMakesThem)
{
	// libsrtp is not initialized: it refuses every session.
	DtlsConnected();

	EXPECT_TRUE(DtlsStates().empty());

	// The transport answers on: its dump is whole.
	flatbuffers::FlatBufferBuilder builder;

	builder.Finish(this->transport->FillBuffer(builder));
	EXPECT_EQ(
		flatbuffers::GetRoot<FBS::WebRtcTransport::DumpResponse>(builder.GetBufferPointer())
			->base()
			->id()
			->str(),
		"t1");

	// A re-handshake whose sessions can be made reports the connection.
	DepLibSRTP::ClassInit();
	this->srtpInitialized = true;
	DtlsConnected();

	EXPECT_EQ(
		DtlsStates(),
		(std::vector<FBS::WebRtcTransport::DtlsState> { FBS::WebRtcTransport::DtlsState::CONNECTED }));
}
