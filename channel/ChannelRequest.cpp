// Wraps one received request and answers it. The constructor checks the method against
// Method2String and, for an unknown method, replies with an error before throwing. Accept, Error
// and TypeError each set the replied flag and build the response in the thread-local
// bufferBuilder. SendResponse then wraps the response in a size-prefixed Message, passes it to the
// channel socket and clears the builder for the next response.
#define QV_CLASS "Channel::ChannelRequest"

#include "channel/ChannelRequest.hpp"

#include "channel/ChannelSocket.hpp"
#include "worker/Logger.hpp"

namespace Channel
{
	namespace
	{
		// Initial capacity, in bytes, of each thread's response builder; FlatBuffers grows it when
		// a response needs more.
		constexpr size_t InitialBuilderSize { 1024u };
	} // namespace

	// clang-format off
	const absl::flat_hash_map<FBS::Request::Method, std::string> ChannelRequest::Method2String = {
		{ FBS::Request::Method::WORKER_DUMP, "worker.dump" },
		{ FBS::Request::Method::WORKER_GET_RESOURCE_USAGE, "worker.getResourceUsage" },
		{ FBS::Request::Method::WORKER_UPDATE_SETTINGS, "worker.updateSettings" },
		{ FBS::Request::Method::WORKER_CREATE_WEBRTC_SERVER, "worker.createWebRtcServer" },
		{ FBS::Request::Method::WORKER_CREATE_ROUTER, "worker.createRouter" },
		{ FBS::Request::Method::WORKER_CLOSE_WEBRTC_SERVER, "worker.closeWebRtcServer" },
		{ FBS::Request::Method::WORKER_CLOSE_ROUTER, "worker.closeRouter" },
		{ FBS::Request::Method::WEBRTCSERVER_DUMP, "webRtcServer.dump" },
		{ FBS::Request::Method::ROUTER_DUMP, "router.dump" },
		{ FBS::Request::Method::ROUTER_CREATE_WEBRTC_TRANSPORT, "router.createWebRtcTransport" },
		{ FBS::Request::Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER, "router.createWebRtcTransportWithServer" },
		{ FBS::Request::Method::ROUTER_CREATE_PLAIN_TRANSPORT, "router.createPlainTransport" },
		{ FBS::Request::Method::ROUTER_CREATE_PIPE_TRANSPORT, "router.createPipeTransport" },
		{ FBS::Request::Method::ROUTER_CREATE_DIRECT_TRANSPORT, "router.createDirectTransport" },
		{ FBS::Request::Method::ROUTER_CLOSE_TRANSPORT, "router.closeTransport" },
		{ FBS::Request::Method::ROUTER_CREATE_ACTIVE_SPEAKER_OBSERVER, "router.createActiveSpeakerObserver" },
		{ FBS::Request::Method::ROUTER_CREATE_AUDIO_LEVEL_OBSERVER, "router.createAudioLevelObserver" },
		{ FBS::Request::Method::ROUTER_CLOSE_RTP_OBSERVER, "router.closeRtpObserver" },
		{ FBS::Request::Method::TRANSPORT_DUMP, "transport.dump" },
		{ FBS::Request::Method::TRANSPORT_GET_STATS, "transport.getStats" },
		{ FBS::Request::Method::TRANSPORT_CONNECT, "transport.connect" },
		{ FBS::Request::Method::TRANSPORT_SET_MAX_INCOMING_BITRATE, "transport.setMaxIncomingBitrate" },
		{ FBS::Request::Method::TRANSPORT_SET_MAX_OUTGOING_BITRATE, "transport.setMaxOutgoingBitrate" },
		{ FBS::Request::Method::TRANSPORT_SET_MIN_OUTGOING_BITRATE, "transport.setMinOutgoingBitrate" },
		{ FBS::Request::Method::TRANSPORT_RESTART_ICE, "transport.restartIce" },
		{ FBS::Request::Method::TRANSPORT_PRODUCE, "transport.produce" },
		{ FBS::Request::Method::TRANSPORT_PRODUCE_DATA, "transport.produceData" },
		{ FBS::Request::Method::TRANSPORT_CONSUME, "transport.consume" },
		{ FBS::Request::Method::TRANSPORT_CONSUME_DATA, "transport.consumeData" },
		{ FBS::Request::Method::TRANSPORT_ENABLE_TRACE_EVENT, "transport.enableTraceEvent" },
		{ FBS::Request::Method::TRANSPORT_CLOSE_PRODUCER, "transport.closeProducer" },
		{ FBS::Request::Method::TRANSPORT_CLOSE_CONSUMER, "transport.closeConsumer" },
		{ FBS::Request::Method::TRANSPORT_CLOSE_DATA_PRODUCER, "transport.closeDataProducer" },
		{ FBS::Request::Method::TRANSPORT_CLOSE_DATA_CONSUMER, "transport.closeDataConsumer" },
		{ FBS::Request::Method::PLAINTRANSPORT_CONNECT, "plainTransport.connect" },
		{ FBS::Request::Method::PIPETRANSPORT_CONNECT, "pipeTransport.connect" },
		{ FBS::Request::Method::WEBRTCTRANSPORT_CONNECT, "webRtcTransport.connect" },
		{ FBS::Request::Method::PRODUCER_DUMP, "producer.dump" },
		{ FBS::Request::Method::PRODUCER_GET_STATS, "producer.getStats" },
		{ FBS::Request::Method::PRODUCER_PAUSE, "producer.pause" },
		{ FBS::Request::Method::PRODUCER_RESUME, "producer.resume" },
		{ FBS::Request::Method::PRODUCER_ENABLE_TRACE_EVENT, "producer.enableTraceEvent" },
		{ FBS::Request::Method::CONSUMER_DUMP, "consumer.dump" },
		{ FBS::Request::Method::CONSUMER_GET_STATS, "consumer.getStats" },
		{ FBS::Request::Method::CONSUMER_PAUSE, "consumer.pause" },
		{ FBS::Request::Method::CONSUMER_RESUME, "consumer.resume" },
		{ FBS::Request::Method::CONSUMER_SET_PREFERRED_LAYERS, "consumer.setPreferredLayers" },
		{ FBS::Request::Method::CONSUMER_SET_PRIORITY, "consumer.setPriority" },
		{ FBS::Request::Method::CONSUMER_REQUEST_KEY_FRAME, "consumer.requestKeyFrame" },
		{ FBS::Request::Method::CONSUMER_ENABLE_TRACE_EVENT, "consumer.enableTraceEvent" },
		{ FBS::Request::Method::DATAPRODUCER_DUMP, "dataProducer.dump" },
		{ FBS::Request::Method::DATAPRODUCER_GET_STATS, "dataProducer.getStats" },
		{ FBS::Request::Method::DATAPRODUCER_PAUSE, "dataProducer.pause" },
		{ FBS::Request::Method::DATAPRODUCER_RESUME, "dataProducer.resume" },
		{ FBS::Request::Method::DATACONSUMER_DUMP, "dataConsumer.dump" },
		{ FBS::Request::Method::DATACONSUMER_GET_STATS, "dataConsumer.getStats" },
		{ FBS::Request::Method::DATACONSUMER_PAUSE, "dataConsumer.pause" },
		{ FBS::Request::Method::DATACONSUMER_RESUME, "dataConsumer.resume" },
		{ FBS::Request::Method::DATACONSUMER_GET_BUFFERED_AMOUNT, "dataConsumer.getBufferedAmount" },
		{ FBS::Request::Method::DATACONSUMER_SET_BUFFERED_AMOUNT_LOW_THRESHOLD, "dataConsumer.setBufferedAmountLowThreshold" },
		{ FBS::Request::Method::DATACONSUMER_SEND, "dataConsumer.send" },
		{ FBS::Request::Method::DATACONSUMER_SET_SUBCHANNELS, "dataConsumer.setSubchannels" },
		{ FBS::Request::Method::DATACONSUMER_ADD_SUBCHANNEL, "dataConsumer.addSubchannel" },
		{ FBS::Request::Method::DATACONSUMER_REMOVE_SUBCHANNEL, "dataConsumer.removeSubchannel" },
		{ FBS::Request::Method::RTPOBSERVER_PAUSE, "rtpObserver.pause" },
		{ FBS::Request::Method::RTPOBSERVER_RESUME, "rtpObserver.resume" },
		{ FBS::Request::Method::RTPOBSERVER_ADD_PRODUCER, "rtpObserver.addProducer" },
		{ FBS::Request::Method::RTPOBSERVER_REMOVE_PRODUCER, "rtpObserver.removeProducer" }
	};
	// clang-format on

	thread_local flatbuffers::FlatBufferBuilder ChannelRequest::bufferBuilder { InitialBuilderSize };

	// The member initialisers set channel and id before the body runs, and the error reply below
	// needs both.
	ChannelRequest::ChannelRequest(ChannelSocket* channelSocket, const FBS::Request::Request* request)
			: channel(channelSocket), data(request), id(request->id()), method(request->method())
	{
		const auto it = ChannelRequest::Method2String.find(this->method);

		if (it == ChannelRequest::Method2String.end())
		{
			// Replies before throwing, because DispatchRequest in ChannelSocket catches the
			// QuorvelError and drops the request without answering it, so this is the only reply
			// the controlling process gets.
			Error("unknown method");

			ThrowError("unknown method '%hhu'", static_cast<uint8_t>(this->method));
		}

		// Reached only for a known method, so methodName is always an entry of the table.
		this->methodName = it->second;
		this->handlerId = request->handlerId()->str();
	}

	void ChannelRequest::Accept()
	{
		// The flag is set before sending, so IsReplied reports true even when Send drops the
		// message.
		Assert(!this->replied, "request already replied");

		this->replied = true;

		// A bare success response: the request id and the accepted flag, with no body.
		SendResponse(FBS::Response::CreateResponse(ChannelRequest::bufferBuilder, this->id, true));
	}

	void ChannelRequest::Error(const char* reason)
	{
		Assert(!this->replied, "request already replied");

		Refuse("Error", reason);
	}

	void ChannelRequest::TypeError(const char* reason)
	{
		Assert(!this->replied, "request already replied");

		// Error and TypeError differ only in the error name written into the response.
		Refuse("TypeError", reason);
	}

	void ChannelRequest::Refuse(const char* error, const char* reason)
	{
		// Refuse does not check replied itself; its callers Error and TypeError do so.
		this->replied = true;

		auto& builder = ChannelRequest::bufferBuilder;
		// Both strings are created before CreateResponse, because FlatBuffers needs nested objects
		// finished before the table that refers to them is started.
		const auto errorOffset = builder.CreateString(error);
		// A null reason leaves the reason field absent, marked by the default zero offset; the
		// error name is always written.
		const auto reasonOffset =
			reason ? builder.CreateString(reason) : flatbuffers::Offset<flatbuffers::String>();

		// Example: TypeError("bad") sends the id, accepted false, no body, error "TypeError" and
		// reason "bad".
		SendResponse(FBS::Response::CreateResponse(
			builder, this->id, false, FBS::Response::Body::NONE, 0, errorOffset, reasonOffset));
	}

	void ChannelRequest::SendResponse(flatbuffers::Offset<FBS::Response::Response> response)
	{
		auto& builder = ChannelRequest::bufferBuilder;
		// A handler's result table, already built in the same builder, becomes part of this
		// message through the response's body offset.
		const auto message =
			FBS::Message::CreateMessage(builder, FBS::Message::Body::Response, response.Union());

		// Finishing with a size prefix puts the 4-byte length in front of the message, matching
		// the length prefix each outgoing frame carries.
		builder.FinishSizePrefixed(message);
		// Send drops the message when the socket is closed or the message is longer than
		// MaxMessageLength, so a reply can be lost without any error reaching the handler.
		this->channel->Send(builder.GetBufferPointer(), builder.GetSize());
		// Clearing resets the thread's builder so the next response, or a handler's next result
		// table, starts from an empty buffer.
		builder.Clear();
	}

	void ChannelRequest::ThrowWrongBody(FBS::Request::Body expected) const
	{
		// DispatchRequest catches the resulting QuorvelTypeError and answers the request with
		// TypeError and this text, which names the body member the method expected.
		ThrowTypeError(
			"missing or wrong request body, expected %s", FBS::Request::EnumNameBody(expected));
	}
} // namespace Channel
