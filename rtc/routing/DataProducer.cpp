// Receives messages for one data producer, counts them and, unless paused, passes them to the
// listener for routing to consumers. Messages arrive through ReceiveMessage or as a
// dataProducer.send channel notification, and the object is registered under its id for both
// requests and notifications. Pause and resume requests change the flag and tell the listener only
// on an actual change.
#define QV_CLASS "RTC::DataProducer"

#include "rtc/routing/DataProducer.hpp"

#include "channel/ChannelNotification.hpp"
#include "channel/ChannelRequest.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"

namespace RTC
{
	DataProducer::DataProducer(
		RTC::Shared* services, const std::string& dataProducerId, size_t maxMessageLength,
		Listener* owner, const FBS::Transport::ProduceDataRequest* data)
			: id(dataProducerId), shared(services), maxMessageSize(maxMessageLength), listener(owner)
	{
		// SCTP producers need stream parameters. Any type other than SCTP or DIRECT throws before
		// registration.
		switch (data->type())
		{
			case FBS::DataProducer::Type::SCTP:
			{
				this->type = Type::SCTP;

				if (!data->sctpStreamParameters())
				{
					ThrowTypeError("missing sctpStreamParameters");
				}

				this->sctpStreamParameters = RTC::SctpStreamParameters(data->sctpStreamParameters());

				break;
			}

			case FBS::DataProducer::Type::DIRECT:
			{
				this->type = Type::DIRECT;

				break;
			}

			default:
			{
				ThrowTypeError("invalid DataProducer type [type:%u]", static_cast<unsigned>(data->type()));
			}
		}

		if (data->label())
		{
			this->label = data->label()->str();
		}

		if (data->protocol())
		{
			this->protocol = data->protocol()->str();
		}

		this->paused = data->paused();

		// Notifications are registered as well so that dataProducer.send reaches
		// HandleNotification.
		this->shared->channelMessageRegistrator->RegisterHandler(
			this->id, /*channelRequestHandler*/ this, /*channelNotificationHandler*/ this);
	}

	DataProducer::~DataProducer()
	{
		this->shared->channelMessageRegistrator->UnregisterHandler(this->id);
	}

	flatbuffers::Offset<FBS::DataProducer::DumpResponse>
	DataProducer::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// Offset 0 leaves the stream parameters out of DIRECT dumps.
		const auto sctpStreamParametersOffset =
			this->type == Type::SCTP ? this->sctpStreamParameters.FillBuffer(builder) : 0;

		return FBS::DataProducer::CreateDumpResponseDirect(
			builder, this->id.c_str(), static_cast<FBS::DataProducer::Type>(this->type),
			sctpStreamParametersOffset, this->label.c_str(), this->protocol.c_str(), this->paused);
	}

	flatbuffers::Offset<FBS::DataProducer::GetStatsResponse>
	DataProducer::FillBufferStats(flatbuffers::FlatBufferBuilder& builder) const
	{
		// Nothing is buffered on the receiving side.
		return FBS::DataProducer::CreateGetStatsResponseDirect(
			builder, DepLibUV::NowMs(), this->label.c_str(), this->protocol.c_str(),
			this->messagesReceived, this->bytesReceived, /*bufferedAmount*/ 0u);
	}

	void DataProducer::ReceiveMessage(
		const uint8_t* msg, size_t len, uint32_t ppid, std::vector<uint16_t>& subchannels,
		std::optional<uint16_t> requiredSubchannel)
	{
		// Messages are counted before the pause check, so the stats include messages dropped while
		// paused.
		this->messagesReceived++;
		this->bytesReceived += len;

		if (this->paused)
		{
			return;
		}

		this->listener->OnDataProducerMessageReceived(
			this, msg, len, ppid, subchannels, requiredSubchannel);
	}

	void DataProducer::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case FBS::Request::Method::DATAPRODUCER_DUMP:
			{
				auto dump = FillBuffer(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::DataProducer_DumpResponse, dump);

				break;
			}

			case FBS::Request::Method::DATAPRODUCER_GET_STATS:
			{
				auto stats = FillBufferStats(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::DataProducer_GetStatsResponse, stats);

				break;
			}

			case FBS::Request::Method::DATAPRODUCER_PAUSE:
			{
				// Accepted also when already paused; the consumers hear of a change only.
				if (!this->paused)
				{
					this->paused = true;
					// The listener is told only here, after the flag has changed, so consumers see
					// a single pause per change.
					this->listener->OnDataProducerPaused(this);
				}

				request->Accept();

				break;
			}

			case FBS::Request::Method::DATAPRODUCER_RESUME:
			{
				if (this->paused)
				{
					this->paused = false;
					this->listener->OnDataProducerResumed(this);
				}

				request->Accept();

				break;
			}

			default:
			{
				ThrowError("unknown method '%s'", request->methodName.c_str());
			}
		}
	}

	void DataProducer::HandleNotification(Channel::ChannelNotification* notification)
	{
		// Any other event is logged and ignored, and nothing throws.
		if (notification->event != FBS::Notification::Event::DATAPRODUCER_SEND)
		{
			LogError("unknown event '%s'", notification->eventName.c_str());

			return;
		}

		Send(notification);
	}

	void DataProducer::Send(Channel::ChannelNotification* notification)
	{
		const auto* body = notification->data->body_as_DataProducer_SendNotification();

		// A send without data is dropped before counting, so it affects no stats.
		if (!body || !body->data())
		{
			LogError("ignoring dataProducer.send without message data");

			return;
		}

		const size_t len = body->data()->size();

		// The channel logs the refusal: a notification has no reply.
		if (len > this->maxMessageSize)
		{
			// An oversized message throws before it is counted, and the transport is not told of
			// its bytes.
			ThrowTypeError(
				"given message exceeds maxMessageSize value [maxMessageSize:%zu, len:%zu]",
				this->maxMessageSize, len);
		}

		std::vector<uint16_t> subchannels;

		if (body->subchannels())
		{
			subchannels.assign(body->subchannels()->begin(), body->subchannels()->end());
		}

		// The flatbuffers optional scalar is copied into a std::optional. An absent field becomes
		// nullopt.
		const std::optional<uint16_t> requiredSubchannel =
			body->requiredSubchannel().has_value() ? std::optional<uint16_t>(*body->requiredSubchannel())
																						 : std::nullopt;

		// As in ReceiveMessage, the message is counted even when paused.
		this->messagesReceived++;
		this->bytesReceived += len;

		if (!this->paused)
		{
			this->listener->OnDataProducerMessageReceived(
				this, body->data()->data(), len, body->ppid(), subchannels, requiredSubchannel);
		}

		// The transport counts the bytes given over the channel, paused or not.
		this->listener->OnDataProducerReceiveData(this, len);
	}
} // namespace RTC
