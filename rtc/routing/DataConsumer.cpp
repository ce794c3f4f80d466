// Gates and forwards the messages of one data producer to one endpoint. The constructor reads the
// consume request and registers the object under its id as a channel request handler, and the
// destructor unregisters it. The transport, its SCTP association and the router report state
// through the TransportConnected, SctpAssociation* and DataProducer* calls. IsActive combines
// these flags and the consumer's own pause flag, and SendMessage uses it to decide whether each
// message goes to the listener. The association's buffered-amount reports and the threshold set by
// request together decide when a buffered-amount-low notification is emitted.
#define QV_CLASS "RTC::DataConsumer"

#include "rtc/routing/DataConsumer.hpp"

#include <algorithm>

#include "channel/ChannelRequest.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"

namespace RTC
{
	DataConsumer::DataConsumer(
		RTC::Shared* services, const std::string& dataConsumerId,
		const std::string& consumedDataProducerId, RTC::SctpAssociation* association, Listener* owner,
		const FBS::Transport::ConsumeDataRequest* data, size_t maxMessageLength)
			: id(dataConsumerId), dataProducerId(consumedDataProducerId), shared(services),
				sctpAssociation(association), listener(owner), maxMessageSize(maxMessageLength)
	{
		// An SCTP consumer must carry stream parameters. Any type other than SCTP or DIRECT throws
		// before anything is registered.
		switch (data->type())
		{
			case FBS::DataProducer::Type::SCTP:
			{
				this->type = RTC::DataProducer::Type::SCTP;

				if (!data->sctpStreamParameters())
				{
					ThrowTypeError("missing sctpStreamParameters");
				}

				this->sctpStreamParameters = RTC::SctpStreamParameters(data->sctpStreamParameters());

				break;
			}

			case FBS::DataProducer::Type::DIRECT:
			{
				this->type = RTC::DataProducer::Type::DIRECT;

				break;
			}

			default:
			{
				ThrowTypeError("invalid DataConsumer type [type:%u]", static_cast<unsigned>(data->type()));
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

		// The set drops duplicates, so a request that lists subchannel 3 twice stores it once.
		if (data->subchannels())
		{
			this->subchannels.insert(data->subchannels()->begin(), data->subchannels()->end());
		}

		// Registration comes last, so a throw above leaves nothing registered. The destructor,
		// which unregisters, runs only for a fully constructed object.
		this->shared->channelMessageRegistrator->RegisterHandler(
			this->id, /*channelRequestHandler*/ this, /*channelNotificationHandler*/ nullptr);
	}

	DataConsumer::~DataConsumer()
	{
		this->shared->channelMessageRegistrator->UnregisterHandler(this->id);
	}

	// A DIRECT consumer ignores the association state. For example, a DIRECT consumer on a
	// connected transport is active while the association flag is still false, and an SCTP one is
	// not.
	bool DataConsumer::IsActive() const
	{
		return this->transportConnected &&
					 (this->type == RTC::DataProducer::Type::DIRECT || this->sctpAssociationConnected) &&
					 !this->paused && !this->dataProducerPaused && !this->dataProducerClosed;
	}

	flatbuffers::Offset<FBS::DataConsumer::DumpResponse>
	DataConsumer::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// Offset 0 leaves the optional field unset in the flatbuffer, so DIRECT dumps carry no
		// stream parameters.
		const auto sctpStreamParametersOffset = this->type == RTC::DataProducer::Type::SCTP
																							? this->sctpStreamParameters.FillBuffer(builder)
																							: 0;
		// Nested vectors and strings must be finished in the builder before the table itself is
		// started.
		const auto subchannelsOffset = FillSubchannels(builder);

		return FBS::DataConsumer::CreateDumpResponse(
			builder, builder.CreateString(this->id), builder.CreateString(this->dataProducerId),
			static_cast<FBS::DataProducer::Type>(this->type), sctpStreamParametersOffset,
			builder.CreateString(this->label), builder.CreateString(this->protocol),
			this->bufferedAmountLowThreshold, this->paused, this->dataProducerPaused, subchannelsOffset);
	}

	flatbuffers::Offset<FBS::DataConsumer::GetStatsResponse>
	DataConsumer::FillBufferStats(flatbuffers::FlatBufferBuilder& builder) const
	{
		return FBS::DataConsumer::CreateGetStatsResponseDirect(
			builder, DepLibUV::NowMs(), this->label.c_str(), this->protocol.c_str(), this->messagesSent,
			this->bytesSent, this->bufferedAmount);
	}

	// Repeated reports are ignored, so the pause event is emitted only on a change.
	void DataConsumer::DataProducerPaused()
	{
		if (this->dataProducerPaused)
		{
			return;
		}

		this->dataProducerPaused = true;

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::DATACONSUMER_DATA_PRODUCER_PAUSE);
	}

	void DataConsumer::DataProducerResumed()
	{
		if (!this->dataProducerPaused)
		{
			return;
		}

		this->dataProducerPaused = false;

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::DATACONSUMER_DATA_PRODUCER_RESUME);
	}

	// There is no guard here, and the event is emitted on every call.
	void DataConsumer::DataProducerClosed()
	{
		this->dataProducerClosed = true;

		// The event must go out before the listener call, because `this` is gone once that call
		// returns and nothing may touch it afterwards.
		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::DATACONSUMER_DATA_PRODUCER_CLOSE);

		// This data consumer is deleted inside the call.
		this->listener->OnDataConsumerDataProducerClosed(this);
	}

	void DataConsumer::SctpAssociationBufferedAmount(uint32_t newBufferedAmount)
	{
		const uint32_t previousBufferedAmount = this->bufferedAmount;

		// The new value is stored before emitting, so the notification carries the new amount.
		this->bufferedAmount = newBufferedAmount;

		// Fires when the amount crosses down to the threshold or below, or when it is armed. For
		// example, with threshold 1000, a report of 800 after 1500 emits. A report of 500 after
		// 800, unarmed, stays silent.
		if (
			newBufferedAmount <= this->bufferedAmountLowThreshold &&
			(previousBufferedAmount > this->bufferedAmountLowThreshold || this->bufferedAmountLowArmed))
		{
			this->bufferedAmountLowArmed = false;

			EmitBufferedAmountLow();
		}
	}

	// Nothing is recorded, so every report becomes one notification.
	void DataConsumer::SctpAssociationSendBufferFull()
	{
		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::DATACONSUMER_SCTP_SEND_BUFFER_FULL);
	}

	bool DataConsumer::SendMessage(
		const uint8_t* msg, size_t len, uint32_t ppid, const std::vector<uint16_t>& messageSubchannels,
		std::optional<uint16_t> requiredSubchannel, const std::function<void(bool, bool)>* onDone)
	{
		// `onDone` travels with the message, so a drop must call it and free it. On success the
		// listener takes it over.
		const auto drop = [onDone]()
		{
			if (onDone)
			{
				(*onDone)(false, false);
				delete onDone;
			}

			return false;
		};

		// Inactive and filtered-out messages are dropped without logging. Only the size check
		// below warns.
		if (!IsActive() || !PassesSubchannels(messageSubchannels, requiredSubchannel))
		{
			return drop();
		}

		// A message exactly maxMessageSize long passes.
		if (len > this->maxMessageSize)
		{
			LogWarnTag(
				message, "given message exceeds maxMessageSize value [maxMessageSize:%zu, len:%zu]",
				this->maxMessageSize, len);

			return drop();
		}

		// Counted even when the transport's send fails later.
		this->messagesSent++;
		this->bytesSent += len;

		this->listener->OnDataConsumerSendMessage(this, msg, len, ppid, onDone);

		return true;
	}

	void DataConsumer::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case FBS::Request::Method::DATACONSUMER_DUMP:
			{
				auto dump = FillBuffer(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::DataConsumer_DumpResponse, dump);

				break;
			}

			case FBS::Request::Method::DATACONSUMER_GET_STATS:
			{
				auto stats = FillBufferStats(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::DataConsumer_GetStatsResponse, stats);

				break;
			}

			// Pausing by request tells nobody.
			case FBS::Request::Method::DATACONSUMER_PAUSE:
			{
				// Only the flag changes, which makes IsActive false and so drops later messages.
				this->paused = true;

				request->Accept();

				break;
			}

			case FBS::Request::Method::DATACONSUMER_RESUME:
			{
				// No event is emitted here either, and IsActive may still be false because of
				// other flags.
				this->paused = false;

				request->Accept();

				break;
			}

			case FBS::Request::Method::DATACONSUMER_GET_BUFFERED_AMOUNT:
			{
				GetBufferedAmount(request);

				break;
			}

			case FBS::Request::Method::DATACONSUMER_SET_BUFFERED_AMOUNT_LOW_THRESHOLD:
			{
				SetBufferedAmountLowThreshold(request);

				break;
			}

			case FBS::Request::Method::DATACONSUMER_SEND:
			{
				Send(request);

				break;
			}

			case FBS::Request::Method::DATACONSUMER_SET_SUBCHANNELS:
			{
				const auto* body = request->GetBody<FBS::DataConsumer::SetSubchannelsRequest>();

				// The whole set is replaced, not merged. The response lists the resulting set.
				this->subchannels.clear();
				this->subchannels.insert(body->subchannels()->begin(), body->subchannels()->end());

				auto response = FBS::DataConsumer::CreateSetSubchannelsResponse(
					Channel::ChannelRequest::bufferBuilder,
					FillSubchannels(Channel::ChannelRequest::bufferBuilder));

				request->Accept(FBS::Response::Body::DataConsumer_SetSubchannelsResponse, response);

				break;
			}

			case FBS::Request::Method::DATACONSUMER_ADD_SUBCHANNEL:
			{
				const auto* body = request->GetBody<FBS::DataConsumer::AddSubchannelRequest>();

				// Adding a present subchannel changes nothing but still answers with the set.
				this->subchannels.insert(body->subchannel());

				auto response = FBS::DataConsumer::CreateAddSubchannelResponse(
					Channel::ChannelRequest::bufferBuilder,
					FillSubchannels(Channel::ChannelRequest::bufferBuilder));

				request->Accept(FBS::Response::Body::DataConsumer_AddSubchannelResponse, response);

				break;
			}

			case FBS::Request::Method::DATACONSUMER_REMOVE_SUBCHANNEL:
			{
				const auto* body = request->GetBody<FBS::DataConsumer::RemoveSubchannelRequest>();

				// Removing an absent subchannel is a no-op and is still accepted.
				this->subchannels.erase(body->subchannel());

				auto response = FBS::DataConsumer::CreateRemoveSubchannelResponse(
					Channel::ChannelRequest::bufferBuilder,
					FillSubchannels(Channel::ChannelRequest::bufferBuilder));

				request->Accept(FBS::Response::Body::DataConsumer_RemoveSubchannelResponse, response);

				break;
			}

			default:
			{
				// An unknown method throws instead of answering the request.
				ThrowError("unknown method '%s'", request->methodName.c_str());
			}
		}
	}

	bool DataConsumer::PassesSubchannels(
		const std::vector<uint16_t>& messageSubchannels,
		std::optional<uint16_t> requiredSubchannel) const
	{
		// The required subchannel is checked first and overrides the list. With subchannels {1,2},
		// a message requiring 5 is dropped even if it lists 2.
		if (requiredSubchannel.has_value() && !this->subchannels.contains(*requiredSubchannel))
		{
			return false;
		}

		// A message that names no subchannel goes to everybody.
		if (messageSubchannels.empty())
		{
			return true;
		}

		// One match is enough. With {1,2}, the list [3,2] passes and [3,4] does not.
		return std::any_of(
			messageSubchannels.begin(), messageSubchannels.end(),
			[this](uint16_t subchannel) { return this->subchannels.contains(subchannel); });
	}

	flatbuffers::Offset<flatbuffers::Vector<uint16_t>>
	DataConsumer::FillSubchannels(flatbuffers::FlatBufferBuilder& builder) const
	{
		// flat_hash_set iteration order is unspecified, so the returned list has no defined order.
		const std::vector<uint16_t> values(this->subchannels.begin(), this->subchannels.end());

		return builder.CreateVector(values);
	}

	void DataConsumer::GetBufferedAmount(Channel::ChannelRequest* request)
	{
		// Buffered amounts exist only for SCTP consumers.
		if (this->type == RTC::DataProducer::Type::DIRECT)
		{
			ThrowTypeError("invalid DataConsumer type");
		}

		if (!this->sctpAssociation)
		{
			ThrowError("no SCTP association present");
		}

		// The association reports every change of its buffered amount.
		auto response = FBS::DataConsumer::CreateGetBufferedAmountResponse(
			Channel::ChannelRequest::bufferBuilder, this->bufferedAmount);

		request->Accept(FBS::Response::Body::DataConsumer_GetBufferedAmountResponse, response);
	}

	void DataConsumer::SetBufferedAmountLowThreshold(Channel::ChannelRequest* request)
	{
		if (this->type == RTC::DataProducer::Type::DIRECT)
		{
			ThrowTypeError("invalid DataConsumer type");
		}

		const auto* body = request->GetBody<FBS::DataConsumer::SetBufferedAmountLowThresholdRequest>();

		this->bufferedAmountLowThreshold = body->threshold();

		// The reply is accepted before any low notification is emitted.
		request->Accept();

		// Above the threshold the event waits for the amount to come down; at or
		// below it, it is due now and leaves the arming as it was.
		if (this->bufferedAmount > this->bufferedAmountLowThreshold)
		{
			this->bufferedAmountLowArmed = true;
		}
		else
		{
			EmitBufferedAmountLow();
		}
	}

	void DataConsumer::Send(Channel::ChannelRequest* request)
	{
		// Sending by request needs the SCTP path. A DIRECT consumer refuses it.
		if (this->type == RTC::DataProducer::Type::DIRECT)
		{
			ThrowTypeError("invalid DataConsumer type");
		}

		if (!this->sctpAssociation)
		{
			ThrowError("no SCTP association present");
		}

		const auto* body = request->GetBody<FBS::DataConsumer::SendRequest>();
		const size_t len = body->data()->size();

		// An oversized request throws here, before any callback exists to answer it.
		if (len > this->maxMessageSize)
		{
			ThrowTypeError(
				"given message exceeds maxMessageSize value [maxMessageSize:%zu, len:%zu]",
				this->maxMessageSize, len);
		}

		// The request is answered through the callback, before this returns.
		const auto* onDone = new std::function<void(bool, bool)>(
			[request](bool sent, bool sctpSendBufferFull)
			{
				// A paused or inactive consumer reaches this through the drop path with (false,
				// false). It is answered "message send failed", not "sctpsendbufferfull".
				if (sent)
				{
					request->Accept();
				}
				else if (sctpSendBufferFull)
				{
					request->Error("sctpsendbufferfull");
				}
				else
				{
					request->Error("message send failed");
				}
			});

		// An empty subchannel list with no required subchannel always passes the filter. The
		// return value is not needed because the callback answers the request.
		SendMessage(body->data()->data(), len, body->ppid(), {}, std::nullopt, onDone);
	}

	void DataConsumer::EmitBufferedAmountLow()
	{
		// The notification is built in the notifier's own builder, which Emit then sends.
		auto& builder = this->shared->channelNotifier->builder;
		auto notification =
			FBS::DataConsumer::CreateBufferedAmountLowNotification(builder, this->bufferedAmount);

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::DATACONSUMER_BUFFERED_AMOUNT_LOW,
			FBS::Notification::Body::DataConsumer_BufferedAmountLowNotification, notification);
	}
} // namespace RTC
