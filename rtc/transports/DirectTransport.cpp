// Carries a transport's media and data over the worker's message channel instead of a network
// socket. The constructor registers the object as the request and notification handler for its id,
// and the destructor runs Destroying() before removing that registration. Outgoing RTP, data
// messages and RTCP are copied into flatbuffers notifications and emitted, keyed by consumer, data
// consumer or transport id. Incoming RTCP arrives as a TRANSPORT_SEND_RTCP notification and is
// parsed, then passed to ReceiveRtcpPacket. Dump and stats requests get this transport's response
// types wrapped around the base transport's data, and any other request goes to the base class.
#define QV_CLASS "RTC::DirectTransport"

#include "rtc/transports/DirectTransport.hpp"

#include "channel/ChannelNotification.hpp"
#include "channel/ChannelRequest.hpp"
#include "rtc/rtcp/CompoundPacket.hpp"
#include "rtc/rtcp/Packet.hpp"
#include "rtc/rtcp/SerializationBuffer.hpp"
#include "rtc/rtp/Packet.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"

namespace RTC
{
	DirectTransport::DirectTransport(
		RTC::Shared* services, const std::string& transportId, RTC::Transport::Listener* owner,
		const FBS::DirectTransport::DirectTransportOptions* options)
			: RTC::Transport(services, transportId, owner, options->base())
	{
		// From here on, requests and notifications addressed to this transport's id are routed to
		// this object.
		this->shared->channelMessageRegistrator->RegisterHandler(
			this->id, /*channelRequestHandler*/ this, /*channelNotificationHandler*/ this);
	}

	DirectTransport::~DirectTransport()
	{
		Destroying();

		// After this, channel messages for this id are no longer routed here.
		this->shared->channelMessageRegistrator->UnregisterHandler(this->id);
	}

	flatbuffers::Offset<FBS::DirectTransport::DumpResponse>
	DirectTransport::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		auto base = RTC::Transport::FillBuffer(builder);

		return FBS::DirectTransport::CreateDumpResponse(builder, base);
	}

	flatbuffers::Offset<FBS::DirectTransport::GetStatsResponse>
	DirectTransport::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		auto base = RTC::Transport::FillBufferStats(builder);

		return FBS::DirectTransport::CreateGetStatsResponse(builder, base);
	}

	void DirectTransport::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case FBS::Request::Method::TRANSPORT_DUMP:
			{
				auto dump = FillBuffer(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::DirectTransport_DumpResponse, dump);

				break;
			}

			case FBS::Request::Method::TRANSPORT_GET_STATS:
			{
				auto stats = FillBufferStats(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::DirectTransport_GetStatsResponse, stats);

				break;
			}

			default:
			{
				RTC::Transport::HandleRequest(request);
			}
		}
	}

	void DirectTransport::HandleNotification(Channel::ChannelNotification* notification)
	{
		// Only RTCP injection is handled here; every other event goes to the base transport.
		if (notification->event == FBS::Notification::Event::TRANSPORT_SEND_RTCP)
		{
			ReceiveRtcp(notification);

			return;
		}

		RTC::Transport::HandleNotification(notification);
	}

	void DirectTransport::SendRtpPacket(
		RTC::Consumer* consumer, RTC::RTP::Packet* packet, const std::function<void(bool)>* onDone)
	{
		// Without a consumer there is no id to emit under, so the packet is dropped and onDone
		// reports false.
		if (!consumer)
		{
			LogWarnTag(rtp, "cannot send RTP packet not associated to a Consumer");

			// This method owns onDone: each path that receives one calls it once and then deletes
			// it.
			if (onDone)
			{
				(*onDone)(false);
				delete onDone;
			}

			return;
		}

		auto& builder = this->shared->channelNotifier->builder;
		// Copies the packet bytes into the notifier's builder.
		auto data = builder.CreateVector(packet->GetBuffer(), packet->GetLength());
		auto notification = FBS::Consumer::CreateRtpNotification(builder, data);

		this->shared->channelNotifier->Emit(
			consumer->id, FBS::Notification::Event::CONSUMER_RTP,
			FBS::Notification::Body::Consumer_RtpNotification, notification);

		if (onDone)
		{
			(*onDone)(true);
			delete onDone;
		}

		this->sendTransmission.Update(packet->GetLength(), DepLibUV::NowMs());
	}

	void DirectTransport::SendRtcpPacket(RTC::RTCP::Packet* packet)
	{
		EmitRtcp(packet->GetData(), packet->GetSize());

		this->sendTransmission.Update(packet->GetSize(), DepLibUV::NowMs());
	}

	void DirectTransport::SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet)
	{
		// The compound is serialized into the shared RTCP buffer before its data and size are read
		// for the notification.
		packet->Serialize(RTC::RTCP::SerializationBuffer);

		// Compounds are not counted in the sent bytes; single packets are.
		EmitRtcp(packet->GetData(), packet->GetSize());
	}

	void DirectTransport::SendMessage(
		RTC::DataConsumer* dataConsumer, const uint8_t* msg, size_t len, uint32_t ppid,
		const std::function<void(bool, bool)>* onDone)
	{
		// The data consumer has checked the size against its maximum already.
		auto& builder = this->shared->channelNotifier->builder;
		auto data = builder.CreateVector(msg, len);
		auto notification = FBS::DataConsumer::CreateMessageNotification(builder, ppid, data);

		this->shared->channelNotifier->Emit(
			dataConsumer->id, FBS::Notification::Event::DATACONSUMER_MESSAGE,
			FBS::Notification::Body::DataConsumer_MessageNotification, notification);

		if (onDone)
		{
			(*onDone)(true, false);
			delete onDone;
		}

		this->sendTransmission.Update(len, DepLibUV::NowMs());
	}

	void DirectTransport::ReceiveRtcp(Channel::ChannelNotification* notification)
	{
		// The flatbuffers union accessor yields null when the notification carries a different
		// body type.
		const auto* body = notification->data->body_as_Transport_SendRtcpNotification();

		// Nothing to read: dropped like any other malformed input.
		if (!body || !body->data())
		{
			LogWarnTag(rtcp, "ignoring transport.sendRtcp without RTCP data");

			return;
		}

		const size_t len = body->data()->size();

		// Received bytes are counted before the size check, so an oversized payload still adds to
		// the receive stats.
		this->recvTransmission.Update(len, DepLibUV::NowMs());

		// Payloads over MaxRtcpPacketLength are dropped before any parsing.
		if (len > MaxRtcpPacketLength)
		{
			LogWarnTag(rtp, "given RTCP packet exceeds maximum size [len:%zu]", len);

			return;
		}

		// Parse reads straight from the notification's byte vector; a null result means the bytes
		// are not valid RTCP.
		auto* packet = RTC::RTCP::Packet::Parse(body->data()->data(), len);

		if (!packet)
		{
			LogWarnTag(rtcp, "received data is not a valid RTCP compound or single packet");

			return;
		}

		ReceiveRtcpPacket(packet);
	}

	// Shared by SendRtcpPacket and SendRtcpCompoundPacket: copies the bytes into a notification
	// emitted under this transport's own id, not a consumer's.
	void DirectTransport::EmitRtcp(const uint8_t* data, size_t len)
	{
		auto& builder = this->shared->channelNotifier->builder;
		auto bytes = builder.CreateVector(data, len);
		auto notification = FBS::DirectTransport::CreateRtcpNotification(builder, bytes);

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::DIRECTTRANSPORT_RTCP,
			FBS::Notification::Body::DirectTransport_RtcpNotification, notification);
	}
} // namespace RTC
