#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <flatbuffers/flatbuffers.h>

#include "FBS/directTransport_generated.h"

#include "rtc/routing/Transport.hpp"

namespace RTC
{
	// A transport whose network is the control channel itself: every RTP
	// packet, RTCP packet and data message it sends becomes a notification at
	// once, and RTCP arrives as the "transport.sendRtcp" notification. It is
	// connected from its creation and never has an SCTP association.
	class DirectTransport : public RTC::Transport
	{
	public:
		// RTCP given over the channel above this size is dropped.
		static constexpr size_t MaxRtcpPacketLength { 1600u };

	public:
		// Throws QuorvelTypeError for options it cannot honour and the registry's
		// QuorvelError when the id is taken.
		DirectTransport(
			RTC::Shared* services, const std::string& transportId, RTC::Transport::Listener* owner,
			const FBS::DirectTransport::DirectTransportOptions* options);
		~DirectTransport() override;

	public:
		flatbuffers::Offset<FBS::DirectTransport::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::DirectTransport::GetStatsResponse>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder);

		// Channel::ChannelSocket::RequestHandler.
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		// Channel::ChannelSocket::NotificationHandler.
	public:
		void HandleNotification(Channel::ChannelNotification* notification) override;

		// RTC::Transport.
	protected:
		bool IsConnected() const override { return true; }
		void SendRtpPacket(
			RTC::Consumer* consumer, RTC::RTP::Packet* packet,
			const std::function<void(bool)>* onDone = nullptr) override;
		void SendRtcpPacket(RTC::RTCP::Packet* packet) override;
		void SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet) override;
		void SendMessage(
			RTC::DataConsumer* dataConsumer, const uint8_t* msg, size_t len, uint32_t ppid,
			const std::function<void(bool, bool)>* onDone = nullptr) override;
		// Nothing is kept per SCTP packet or SSRC.
		void SendSctpData(const uint8_t* /*data*/, size_t /*len*/) override {}
		void RecvStreamClosed(uint32_t /*ssrc*/) override {}
		void SendStreamClosed(uint32_t /*ssrc*/) override {}

	private:
		void ReceiveRtcp(Channel::ChannelNotification* notification);
		void EmitRtcp(const uint8_t* data, size_t len);
	};
} // namespace RTC
