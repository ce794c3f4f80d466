// Receives RTP for one media source, sorts each packet into a receive stream, rewrites it for
// consumers and hands it to the listener, and answers the channel's dump, stats, pause, resume and
// trace requests. The constructor validates the produce request, reads the RTP mapping and
// extension ids, and registers the producer with the channel. ReceiveRtpPacket finds or creates a
// stream through GetRtpStream and its lookup helpers, then MangleRtpPacket rewrites payload type,
// SSRC and header extensions using per-thread storage. The SSRC, RTX SSRC, encoding index and
// mapped SSRC maps all alias the streams owned by mapSsrcRtpStream. Key frame requests arrive by
// mapped SSRC and go through the key frame manager back to the streams, while RTCP the streams
// emit is traced and then passed to the listener.
#define QV_CLASS "RTC::Producer"

#include "rtc/routing/Producer.hpp"

#include <cstring>
#include <span>

#include "channel/ChannelNotification.hpp"
#include "channel/ChannelRequest.hpp"
#include "rtc/rtcp/FeedbackPacket.hpp"
#include "rtc/rtcp/ReceiverReferenceTime.hpp"
#include "rtc/rtcp/ReceiverReport.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"
#include "worker/QuorvelError.hpp"
#include "worker/utils/BigEndian.hpp"

namespace RTC
{
	// Holds the packet of the "producer.send" notification being processed;
	// shared by every producer of the thread.
	thread_local uint8_t ProducerSendBuffer[Producer::SendBufferSize];

	namespace
	{
		using ProducerExtensionType = RTC::RtpHeaderExtensionUri::Type;

		// Rewrite storage shared by every producer of the thread: the new
		// extension elements and the bytes of their values. The first
		// MidRtpExtensionMaxLength bytes of the values are the MID slot, never
		// written, so they stay zero.
		constexpr size_t ProducerRewriteExtensionsCapacity { 24u };
		constexpr size_t ProducerRewriteValuesSize { 4096u };

		// Reserved up front so the few elements MangleRtpPacket adds per packet (at most nine for
		// video) fit without reallocation; the vector is cleared, not freed, before each rewrite.
		thread_local std::vector<RTC::RTP::Packet::Extension> ProducerRewriteExtensions = []
		{
			std::vector<RTC::RTP::Packet::Extension> extensions;

			extensions.reserve(ProducerRewriteExtensionsCapacity);

			return extensions;
		}();
		// Each element built by MangleRtpPacket points into this array, so a built list is only
		// valid until the next rewrite on the same thread.
		thread_local uint8_t ProducerRewriteValues[ProducerRewriteValuesSize];

		// Bytes the new extension block may take at most: every element in the
		// two-byte form, padded, behind the 4-byte block header.
		size_t ProducerMaxExtensionBlockLength(std::span<const RTC::RTP::Packet::Extension> extensions)
		{
			size_t length { 0u };

			for (const auto& extension : extensions)
			{
				// Two bytes of id and length per element plus its value; e.g. a 16-byte, a 3-byte
				// and a 2-byte value give 18 + 5 + 4 = 27.
				length += 2u + extension.len;
			}

			// Rounded up to a multiple of four, so 27 becomes 28, and the block takes 32 bytes
			// once the header is added.
			return 4u + ((length + 3u) & ~size_t { 3u });
		}

		// Bytes of the packet's current extension block, header included.
		size_t ProducerCurrentExtensionBlockLength(const RTC::RTP::Packet* packet)
		{
			if (!packet->HasHeaderExtension())
			{
				return 0u;
			}

			// The extension block starts after the fixed header and the CSRC list, whose count is
			// the low four bits of the first byte; two CSRCs end the list 8 bytes past the fixed
			// header.
			const size_t csrcListEnd =
				RTC::RTP::Packet::FixedHeaderLength + (4u * (packet->GetBuffer()[0] & 0x0Fu));

			// What lies between the CSRC list and the header's end is the extension block; with a
			// 12-byte fixed header, two CSRCs and a header length of 40, the block is 20 bytes.
			return packet->GetHeaderLength() - csrcListEnd;
		}
	} // namespace

	Producer::Producer(
		RTC::Shared* services, const std::string& producerId, Listener* owner,
		const FBS::Transport::ProduceRequest* data)
			: id(producerId), shared(services), listener(owner)
	{
		// The kind is taken from the request as given, and it decides the RTCP interval and
		// whether a key frame manager exists.
		this->kind = static_cast<RTC::Media::Kind>(data->kind());

		if (!data->rtpParameters())
		{
			ThrowTypeError("missing rtpParameters");
		}

		this->rtpParameters = RTC::RtpParameters(data->rtpParameters());

		// An empty result means no parameters type fits, and the request is refused before any
		// state depends on the type.
		const auto parametersType = RTC::RtpParameters::GetType(this->rtpParameters);

		if (!parametersType.has_value())
		{
			ThrowTypeError("invalid RTP parameters");
		}

		this->type = parametersType.value();

		// One slot per encoding, indexed like rtpParameters.encodings; a slot stays nullptr until
		// that encoding's first packet creates its stream.
		this->rtpStreamByEncodingIdx.resize(this->rtpParameters.encodings.size(), nullptr);
		this->rtpStreamScores.resize(this->rtpParameters.encodings.size(), 0u);

		// The first encoding's codec decides whether the layering type is allowed.
		const auto& mimeType =
			this->rtpParameters.GetCodecForEncoding(this->rtpParameters.encodings.front()).mimeType;
		const bool isVideo = mimeType.type == RTC::RtpCodecMimeType::Type::VIDEO;
		using Subtype = RTC::RtpCodecMimeType::Subtype;
		bool supported { true };

		// Simulcast accepts only VP8 or H264 video and SVC only VP9 or AV1 video; simple and pipe
		// producers accept any codec.
		switch (this->type)
		{
			case RTC::RtpParameters::Type::SIMULCAST:
			{
				supported =
					isVideo && (mimeType.subtype == Subtype::VP8 || mimeType.subtype == Subtype::H264);

				break;
			}

			case RTC::RtpParameters::Type::SVC:
			{
				supported =
					isVideo && (mimeType.subtype == Subtype::VP9 || mimeType.subtype == Subtype::AV1);

				break;
			}

			case RTC::RtpParameters::Type::SIMPLE:
			case RTC::RtpParameters::Type::PIPE:
			{
				break;
			}
		}

		if (!supported)
		{
			ThrowTypeError(
				"%s codec not supported for %s", mimeType.text.c_str(),
				RTC::RtpParameters::GetTypeString(this->type).c_str());
		}

		// Must run after rtpParameters is set, because ReadRtpMapping checks rtpParameters.mid for
		// a single unnamed encoding.
		ReadRtpMapping(data->rtpMapping());

		this->paused = data->paused();
		this->enableQuorvelPacketId = data->enableQuorvelPacketId();

		// CreateRtpStream indexes both lists with the same encoding index, so their sizes must
		// match.
		if (this->rtpParameters.encodings.size() != this->rtpMapping.encodings.size())
		{
			ThrowTypeError("rtpParameters.encodings size does not match rtpMapping.encodings size");
		}

		ReadHeaderExtensionIds();

		// GetRtcp compares the time since the last report against this interval.
		this->maxRtcpInterval =
			this->kind == RTC::Media::Kind::AUDIO ? MaxAudioRtcpIntervalMs : MaxVideoRtcpIntervalMs;

		// Only video producers get a key frame manager; every key frame path checks it for null,
		// so audio producers never request key frames.
		if (this->kind == RTC::Media::Kind::VIDEO)
		{
			this->keyFrameRequestManager = new KeyFrameRequestManager(this, data->keyFrameRequestDelay());
		}

		// Registration comes last, so a failed check above leaves no handler registered under this
		// id.
		try
		{
			this->shared->channelMessageRegistrator->RegisterHandler(
				this->id, /*channelRequestHandler*/ this, /*channelNotificationHandler*/ this);
		}
		catch (const QuorvelError&)
		{
			// A throwing constructor runs no destructor, so the manager created above is freed
			// here before the error is passed on.
			delete this->keyFrameRequestManager;

			throw;
		}
	}

	Producer::~Producer()
	{
		// Unregistered first, so no request or notification reaches a producer that is being torn
		// down.
		this->shared->channelMessageRegistrator->UnregisterHandler(this->id);

		// mapSsrcRtpStream owns the streams; the other maps hold the same pointers and are only
		// cleared.
		for (auto& [ssrc, rtpStream] : this->mapSsrcRtpStream)
		{
			delete rtpStream;
		}
		this->mapSsrcRtpStream.clear();
		this->rtpStreamByEncodingIdx.clear();
		this->rtpStreamScores.clear();
		this->mapRtxSsrcRtpStream.clear();
		this->mapRtpStreamMappedSsrc.clear();
		this->mapMappedSsrcSsrc.clear();

		// Null for audio producers, where the delete does nothing.
		delete this->keyFrameRequestManager;
	}

	void Producer::ReadRtpMapping(const FBS::RtpParameters::RtpMapping* data)
	{
		if (!data)
		{
			ThrowTypeError("missing rtpMapping");
		}

		if (!data->codecs())
		{
			ThrowTypeError("missing rtpMapping.codecs");
		}

		if (!data->encodings())
		{
			ThrowTypeError("missing rtpMapping.encodings");
		}

		// A repeated payload type keeps the last mapping given for it.
		for (const auto* codec : *data->codecs())
		{
			// Keyed by the incoming payload type; MangleRtpPacket rewrites each packet's type to
			// the mapped value.
			this->rtpMapping.codecs[codec->payloadType()] = codec->mappedPayloadType();
		}

		const auto* encodings = data->encodings();

		this->rtpMapping.encodings.reserve(encodings->size());

		for (const auto* encoding : *encodings)
		{
			// One mapping per encoding, in the same order as rtpParameters.encodings.
			auto& mapping = this->rtpMapping.encodings.emplace_back();

			if (encoding->rid())
			{
				mapping.rid = encoding->rid()->str();
			}

			if (encoding->ssrc().has_value())
			{
				mapping.ssrc = encoding->ssrc().value();
			}

			// An encoding counts as identified with a RID, an SSRC or both.
			const bool identified = encoding->rid() || encoding->ssrc().has_value();

			// With several encodings, each one needs its own RID or SSRC so packets can be told
			// apart.
			if (encodings->size() > 1u && !identified)
			{
				ThrowTypeError("wrong entry in rtpMapping.encodings (missing ssrc or rid)");
			}

			// A single encoding may have neither only when rtpParameters.mid is set.
			if (encodings->size() == 1u && this->rtpParameters.mid.empty() && !identified)
			{
				ThrowTypeError(
					"wrong entry in rtpMapping.encodings (missing ssrc or rid, or rtpParameters.mid)");
			}

			// The mapped SSRC is the one consumers see, and a value of 0 is refused.
			if (encoding->mappedSsrc() == 0u)
			{
				ThrowTypeError("wrong entry in rtpMapping.encodings (missing mappedSsrc)");
			}

			mapping.mappedSsrc = encoding->mappedSsrc();
		}
	}

	void Producer::ReadHeaderExtensionIds()
	{
		// One id per kind: the first extension of a kind wins.
		RTC::RTP::HeaderExtensionIds ids;
		// Indexed by extension type and sized to hold every type up to QUORVEL_PACKET_ID.
		bool seen[static_cast<size_t>(ProducerExtensionType::QUORVEL_PACKET_ID) + 1u] {};

		for (const auto& extension : this->rtpParameters.headerExtensions)
		{
			// Id 0 is refused because MangleRtpPacket reads an id of 0 as an extension the
			// producer did not declare.
			if (extension.id == 0u)
			{
				ThrowTypeError("RTP extension id cannot be 0");
			}

			auto& typeSeen = seen[static_cast<size_t>(extension.type)];

			if (typeSeen)
			{
				continue;
			}

			typeSeen = true;
			ids.Set(extension.type, extension.id);
		}

		// Assigned only at the end, so a throw above leaves the previous ids in place.
		this->rtpHeaderExtensionIds = ids;
	}

	flatbuffers::Offset<FBS::Producer::DumpResponse>
	Producer::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// Nested flatbuffers objects must be finished before the table holding them is started, so
		// every child is built first.
		const auto rtpParametersOffset = this->rtpParameters.FillBuffer(builder);
		std::vector<flatbuffers::Offset<FBS::RtpParameters::CodecMapping>> codecs;

		codecs.reserve(this->rtpMapping.codecs.size());

		for (const auto& [payloadType, mappedPayloadType] : this->rtpMapping.codecs)
		{
			codecs.push_back(
				FBS::RtpParameters::CreateCodecMapping(builder, payloadType, mappedPayloadType));
		}

		std::vector<flatbuffers::Offset<FBS::RtpParameters::EncodingMapping>> encodings;

		encodings.reserve(this->rtpMapping.encodings.size());

		for (const auto& encoding : this->rtpMapping.encodings)
		{
			// An SSRC of 0 means none and is written as absent; the RID is always written, as an
			// empty string when unset.
			encodings.push_back(FBS::RtpParameters::CreateEncodingMappingDirect(
				builder, encoding.rid.c_str(),
				encoding.ssrc != 0u ? flatbuffers::Optional<uint32_t>(encoding.ssrc) : flatbuffers::nullopt,
				/*scalabilityMode*/ nullptr, encoding.mappedSsrc));
		}

		const auto rtpMappingOffset =
			FBS::RtpParameters::CreateRtpMappingDirect(builder, &codecs, &encodings);
		std::vector<flatbuffers::Offset<FBS::RtpStream::Dump>> rtpStreams;

		// Streams are listed in encoding order, and encodings without a stream are skipped.
		for (const auto* rtpStream : this->rtpStreamByEncodingIdx)
		{
			if (rtpStream)
			{
				rtpStreams.push_back(rtpStream->FillBuffer(builder));
			}
		}

		std::vector<FBS::Producer::TraceEventType> enabledTraceEventTypes;
		// Each flag is paired with its wire value, so only enabled types end up in the list.
		const std::pair<bool, FBS::Producer::TraceEventType> switches[] = {
			{ this->traceEventTypes.rtp, FBS::Producer::TraceEventType::RTP },
			{ this->traceEventTypes.keyframe, FBS::Producer::TraceEventType::KEYFRAME },
			{ this->traceEventTypes.nack, FBS::Producer::TraceEventType::NACK },
			{ this->traceEventTypes.pli, FBS::Producer::TraceEventType::PLI },
			{ this->traceEventTypes.fir, FBS::Producer::TraceEventType::FIR },
			{ this->traceEventTypes.sr, FBS::Producer::TraceEventType::SR },
		};

		for (const auto& [enabled, traceEventType] : switches)
		{
			if (enabled)
			{
				enabledTraceEventTypes.push_back(traceEventType);
			}
		}

		return FBS::Producer::CreateDumpResponseDirect(
			builder, this->id.c_str(), static_cast<FBS::RtpParameters::MediaKind>(this->kind),
			RTC::RtpParameters::TypeToFbs(this->type), rtpParametersOffset, rtpMappingOffset, &rtpStreams,
			&enabledTraceEventTypes, this->paused);
	}

	flatbuffers::Offset<FBS::Producer::GetStatsResponse>
	Producer::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		std::vector<flatbuffers::Offset<FBS::RtpStream::Stats>> stats;

		// Stats come only from streams that exist, in encoding order.
		for (auto* rtpStream : this->rtpStreamByEncodingIdx)
		{
			if (rtpStream)
			{
				stats.push_back(rtpStream->FillBufferStats(builder));
			}
		}

		return FBS::Producer::CreateGetStatsResponseDirect(builder, &stats);
	}

	void Producer::EmitScore() const
	{
		auto& builder = this->shared->channelNotifier->builder;
		std::vector<flatbuffers::Offset<FBS::Producer::Score>> scores;

		// Only encodings that have a stream are scored, and an empty RID is sent as absent.
		for (const auto* rtpStream : this->rtpStreamByEncodingIdx)
		{
			if (!rtpStream)
			{
				continue;
			}

			const auto& rid = rtpStream->GetRid();

			scores.push_back(FBS::Producer::CreateScoreDirect(
				builder, static_cast<uint32_t>(rtpStream->GetEncodingIdx()), rtpStream->GetSsrc(),
				rid.empty() ? nullptr : rid.c_str(), rtpStream->GetScore()));
		}

		auto notification = FBS::Producer::CreateScoreNotificationDirect(builder, &scores);

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::PRODUCER_SCORE,
			FBS::Notification::Body::Producer_ScoreNotification, notification);
	}

	void Producer::HandleRequest(Channel::ChannelRequest* request)
	{
		// Pause and resume answer success even when the state already matches, because both return
		// early without error.
		switch (request->method)
		{
			case FBS::Request::Method::PRODUCER_DUMP:
			{
				auto dump = FillBuffer(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::Producer_DumpResponse, dump);

				break;
			}

			case FBS::Request::Method::PRODUCER_GET_STATS:
			{
				auto stats = FillBufferStats(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::Producer_GetStatsResponse, stats);

				break;
			}

			case FBS::Request::Method::PRODUCER_PAUSE:
			{
				Pause();
				request->Accept();

				break;
			}

			case FBS::Request::Method::PRODUCER_RESUME:
			{
				Resume();
				request->Accept();

				break;
			}

			case FBS::Request::Method::PRODUCER_ENABLE_TRACE_EVENT:
			{
				EnableTraceEvent(request);

				break;
			}

			default:
			{
				// An unknown method throws, which leaves rejecting the request to the caller.
				ThrowError("unknown method '%s'", request->methodName.c_str());
			}
		}
	}

	void Producer::HandleNotification(Channel::ChannelNotification* notification)
	{
		// producer.send is the only notification handled; any other event is logged and dropped.
		if (notification->event != FBS::Notification::Event::PRODUCER_SEND)
		{
			LogError("unknown event '%s'", notification->eventName.c_str());

			return;
		}

		ReceiveSend(notification);
	}

	void Producer::Pause()
	{
		// When the producer is already paused, nothing changes and the listener is not told.
		if (this->paused)
		{
			return;
		}

		for (auto& [ssrc, rtpStream] : this->mapSsrcRtpStream)
		{
			rtpStream->Pause();
		}

		this->paused = true;

		this->listener->OnProducerPaused(this);
	}

	void Producer::Resume()
	{
		if (!this->paused)
		{
			return;
		}

		for (auto& [ssrc, rtpStream] : this->mapSsrcRtpStream)
		{
			rtpStream->Resume();
		}

		this->paused = false;

		this->listener->OnProducerResumed(this);

		// Audio producers have no manager, so resuming ends here.
		if (!this->keyFrameRequestManager)
		{
			return;
		}

		// Consumers resume from a key frame.
		LogDebugTag2(rtcp, rtx, "requesting forced key frame(s) after resumed");

		// One forced request per stream, each keyed by its media SSRC.
		for (auto& [ssrc, rtpStream] : this->mapSsrcRtpStream)
		{
			this->keyFrameRequestManager->ForceKeyFrameNeeded(ssrc);
		}
	}

	void Producer::EnableTraceEvent(Channel::ChannelRequest* request)
	{
		const auto* body = request->GetBody<FBS::Producer::EnableTraceEventRequest>();

		if (!body->events())
		{
			ThrowTypeError("missing events");
		}

		// The list replaces the previous set; unknown values are ignored.
		this->traceEventTypes = {};

		for (const auto value : *body->events())
		{
			// Values outside the known types fall to the default case and enable nothing.
			switch (static_cast<FBS::Producer::TraceEventType>(value))
			{
				case FBS::Producer::TraceEventType::KEYFRAME:
					this->traceEventTypes.keyframe = true;
					break;
				case FBS::Producer::TraceEventType::FIR:
					this->traceEventTypes.fir = true;
					break;
				case FBS::Producer::TraceEventType::NACK:
					this->traceEventTypes.nack = true;
					break;
				case FBS::Producer::TraceEventType::PLI:
					this->traceEventTypes.pli = true;
					break;
				case FBS::Producer::TraceEventType::RTP:
					this->traceEventTypes.rtp = true;
					break;
				case FBS::Producer::TraceEventType::SR:
					this->traceEventTypes.sr = true;
					break;
				default:;
			}
		}

		request->Accept();
	}

	void Producer::ReceiveSend(Channel::ChannelNotification* notification)
	{
		const auto* body = notification->data->body_as_Producer_SendNotification();

		// Nothing to read: dropped like any other malformed input.
		if (!body || !body->data())
		{
			LogWarnTag(rtp, "ignoring producer.send without RTP data");

			return;
		}

		const size_t len = body->data()->size();

		// Reported before the size and parse checks, so rejected data is counted too.
		this->listener->OnProducerReceiveData(this, len);

		// Data that would not fit the shared buffer is dropped; e.g. SendBufferSize + 1 bytes is
		// refused.
		if (len > SendBufferSize)
		{
			LogWarnTag(rtp, "given RTP packet exceeds maximum size [len:%zu]", len);

			return;
		}

		// Copied into the thread's buffer, and Parse is given SendBufferSize as the capacity, so
		// the packet has room to grow in place when its extensions are rewritten.
		std::memcpy(ProducerSendBuffer, body->data()->data(), len);

		auto* packet = RTC::RTP::Packet::Parse(ProducerSendBuffer, len, SendBufferSize);

		if (!packet)
		{
			LogWarnTag(rtp, "received data is not a valid RTP packet");

			return;
		}

		// The transport's receive path owns and deletes the packet.
		this->listener->OnProducerReceiveRtpPacket(this, packet);
	}

	Producer::ReceiveRtpPacketResult Producer::ReceiveRtpPacket(RTC::RTP::Packet* packet)
	{
		// Cleared at the start so that a pointer left over from an earlier packet never matches in
		// RequestKeyFrame.
		this->currentRtpPacket = nullptr;

		// GetRtpStream may create a stream, and a larger map afterwards shows that this packet
		// created it.
		const size_t numRtpStreamsBefore = this->mapSsrcRtpStream.size();
		auto* rtpStream = GetRtpStream(packet);

		if (!rtpStream)
		{
			LogWarnTag(rtp, "no stream found for received packet [ssrc:%u]", packet->GetSsrc());

			return ReceiveRtpPacketResult::DISCARDED;
		}

		const bool isNewRtpStream = this->mapSsrcRtpStream.size() > numRtpStreamsBefore;
		// An RTX packet resolves to its media stream, so an SSRC different from the stream's marks
		// a retransmission.
		const bool isRtx = packet->GetSsrc() != rtpStream->GetSsrc();
		ReceiveRtpPacketResult result;

		if (!isRtx)
		{
			result = ReceiveRtpPacketResult::MEDIA;

			// A media packet the stream rejects is not forwarded, but a stream it just created is
			// still announced.
			if (!rtpStream->ReceivePacket(packet))
			{
				if (isNewRtpStream)
				{
					NotifyNewRtpStream(rtpStream);
				}

				return result;
			}
		}
		else
		{
			Assert(
				packet->GetSsrc() == rtpStream->GetRtxSsrc(),
				"found stream does not match received packet");

			result = ReceiveRtpPacketResult::RETRANSMISSION;

			// Decodes the packet in place into the media packet it repairs.
			if (!rtpStream->ReceiveRtxPacket(packet))
			{
				// A rejected RTX packet never created a stream, because AttachRtx only joins
				// existing ones, so nothing needs announcing.
				return result;
			}
		}

		// Checked after RTX decoding, so a key frame repaired from a retransmission counts as
		// well.
		const bool isKeyFrame = packet->IsKeyFrame();

		if (isKeyFrame)
		{
			LogDebugTag(
				rtp, "key frame received [ssrc:%u, seq:%hu]", packet->GetSsrc(),
				packet->GetSequenceNumber());

			if (this->keyFrameRequestManager)
			{
				// Reported by media SSRC, the same key OnKeyFrameNeeded uses to find the stream.
				this->keyFrameRequestManager->KeyFrameReceived(packet->GetSsrc());
			}
		}

		if (isNewRtpStream)
		{
			// A new stream starts from a key frame.
			if (this->keyFrameRequestManager && !this->paused && !isKeyFrame)
			{
				this->keyFrameRequestManager->ForceKeyFrameNeeded(packet->GetSsrc());
			}

			// A consumer that asks for a key frame while the stream is announced is
			// served by this packet when it is one.
			this->currentRtpPacket = packet;
			NotifyNewRtpStream(rtpStream);
			this->currentRtpPacket = nullptr;
		}

		// A paused producer still passes packets through its streams above, but it neither traces
		// nor forwards them.
		if (this->paused)
		{
			return result;
		}

		// Traced before rewriting, so the trace shows the payload type, SSRC and extensions as
		// received.
		EmitTraceEventRtpAndKeyFrameTypes(packet, isRtx);

		// A rewrite failure reports DISCARDED even though the stream has already taken the packet.
		if (!MangleRtpPacket(packet, rtpStream))
		{
			return ReceiveRtpPacketResult::DISCARDED;
		}

		PostProcessRtpPacket(packet);

		this->listener->OnProducerRtpPacketReceived(this, packet);

		return result;
	}

	RTC::RTP::RtpStreamRecv* Producer::GetRtpStream(RTC::RTP::Packet* packet)
	{
		const uint32_t ssrc = packet->GetSsrc();

		// Known media SSRCs are checked first, then known RTX SSRCs, before any lookup that can
		// create a stream.
		if (auto it = this->mapSsrcRtpStream.find(ssrc); it != this->mapSsrcRtpStream.end())
		{
			return it->second;
		}

		if (auto it = this->mapRtxSsrcRtpStream.find(ssrc); it != this->mapRtxSsrcRtpStream.end())
		{
			return it->second;
		}

		// decided turns true when a declared SSRC matched, even if no stream came of it; only when
		// nothing matched is the RID tried.
		bool decided { false };
		auto* rtpStream = GetRtpStreamBySsrc(packet, decided);

		if (decided)
		{
			return rtpStream;
		}

		std::string rid;

		if (packet->ReadRid(rid))
		{
			return GetRtpStreamByRid(packet, rid);
		}

		const auto& encodings = this->rtpParameters.encodings;

		// The last resort is a single encoding with neither SSRC nor RID, which takes the first
		// stream that arrives.
		if (encodings.size() == 1u && encodings.front().ssrc == 0u && encodings.front().rid.empty())
		{
			return GetSingleRtpStream(packet);
		}

		// With several encodings, a packet with no SSRC or RID match gets no stream.
		return nullptr;
	}

	RTC::RTP::RtpStreamRecv* Producer::GetRtpStreamBySsrc(RTC::RTP::Packet* packet, bool& decided)
	{
		const uint32_t ssrc = packet->GetSsrc();
		const uint8_t payloadType = packet->GetPayloadType();

		decided = true;

		// A declared SSRC matches only together with its encoding's payload type; an SSRC match
		// under another payload type leaves decided false.
		for (size_t idx = 0u; idx < this->rtpParameters.encodings.size(); ++idx)
		{
			const auto& encoding = this->rtpParameters.encodings[idx];
			const auto& codec = this->rtpParameters.GetCodecForEncoding(encoding);
			const auto* rtxCodec = this->rtpParameters.GetRtxCodecForEncoding(encoding);

			// An encoding without an SSRC is found by RID or as the single stream,
			// never by a packet whose SSRC happens to be 0.
			if (payloadType == codec.payloadType && encoding.ssrc != 0u && encoding.ssrc == ssrc)
			{
				return CreateRtpStream(packet, codec, idx);
			}

			// An RTX packet is tied to its media stream only once that stream exists.
			if (
				rtxCodec && payloadType == rtxCodec->payloadType && encoding.hasRtx &&
				encoding.rtx.ssrc != 0u && encoding.rtx.ssrc == ssrc)
			{
				auto it = this->mapSsrcRtpStream.find(encoding.ssrc);

				if (it == this->mapSsrcRtpStream.end())
				{
					LogDebugTag2(rtp, rtx, "ignoring RTX packet for not yet created RtpStream (ssrc lookup)");

					return nullptr;
				}

				return AttachRtx(it->second, packet, "ignoring RTX packet with new ssrc (ssrc lookup)");
			}
		}

		decided = false;

		return nullptr;
	}

	RTC::RTP::RtpStreamRecv*
	Producer::GetRtpStreamByRid(RTC::RTP::Packet* packet, const std::string& rid)
	{
		const uint8_t payloadType = packet->GetPayloadType();

		for (size_t idx = 0u; idx < this->rtpParameters.encodings.size(); ++idx)
		{
			const auto& encoding = this->rtpParameters.encodings[idx];

			if (encoding.rid != rid)
			{
				continue;
			}

			const auto& codec = this->rtpParameters.GetCodecForEncoding(encoding);
			const auto* rtxCodec = this->rtpParameters.GetRtxCodecForEncoding(encoding);

			// Known SSRCs were already checked, so reaching here means a new SSRC; a RID already
			// owned by a stream refuses it.
			if (payloadType == codec.payloadType)
			{
				if (!FindRtpStreamByRid(rid))
				{
					return CreateRtpStream(packet, codec, idx);
				}

				LogWarnTag(rtp, "ignoring packet with unknown ssrc but already handled RID (RID lookup)");

				return nullptr;
			}

			// RTX found by RID joins the stream of that RID, which must already exist.
			if (rtxCodec && payloadType == rtxCodec->payloadType)
			{
				auto* rtpStream = FindRtpStreamByRid(rid);

				if (!rtpStream)
				{
					LogDebugTag2(rtp, rtx, "ignoring RTX packet for not yet created RtpStream (RID lookup)");

					return nullptr;
				}

				return AttachRtx(rtpStream, packet, "ignoring RTX packet with new SSRC (RID lookup)");
			}
		}

		// Also reached when the RID exists but the packet's payload type matches neither of its
		// codecs.
		LogWarnTag(rtp, "ignoring packet with unknown RID (RID lookup)");

		return nullptr;
	}

	RTC::RTP::RtpStreamRecv* Producer::GetSingleRtpStream(RTC::RTP::Packet* packet)
	{
		const uint8_t payloadType = packet->GetPayloadType();
		const auto& encoding = this->rtpParameters.encodings.front();
		const auto& codec = this->rtpParameters.GetCodecForEncoding(encoding);
		const auto* rtxCodec = this->rtpParameters.GetRtxCodecForEncoding(encoding);

		// Only the first media SSRC creates the stream; later unknown SSRCs with the media payload
		// type are refused.
		if (payloadType == codec.payloadType)
		{
			if (this->mapSsrcRtpStream.empty())
			{
				return CreateRtpStream(packet, codec, 0u);
			}

			LogWarnTag(
				rtp, "ignoring packet with unknown ssrc not matching the already existing stream (single "
						 "RtpStream lookup)");

			return nullptr;
		}

		if (rtxCodec && payloadType == rtxCodec->payloadType)
		{
			if (this->mapSsrcRtpStream.empty())
			{
				LogDebugTag2(
					rtp, rtx, "ignoring RTX packet for not yet created RtpStream (single stream lookup)");

				return nullptr;
			}

			// With one encoding there is at most one stream, since CreateRtpStream asserts one per
			// encoding index, so the map's first entry is that stream.
			return AttachRtx(
				this->mapSsrcRtpStream.begin()->second, packet,
				"ignoring RTX packet with new SSRC (single stream lookup)");
		}

		return nullptr;
	}

	RTC::RTP::RtpStreamRecv* Producer::AttachRtx(
		RTC::RTP::RtpStreamRecv* rtpStream, RTC::RTP::Packet* packet, const char* refusal)
	{
		// Each stream takes one RTX SSRC; a second, different one is refused and logged with the
		// caller's message.
		if (rtpStream->HasRtx())
		{
			LogDebugTag2(rtp, rtx, "%s", refusal);

			return nullptr;
		}

		rtpStream->SetRtx(packet->GetPayloadType(), packet->GetSsrc());
		// Recorded so that later RTX packets and RTX sender reports are found by SSRC directly.
		this->mapRtxSsrcRtpStream[packet->GetSsrc()] = rtpStream;

		return rtpStream;
	}

	RTC::RTP::RtpStreamRecv* Producer::FindRtpStreamByRid(const std::string& rid) const
	{
		// Linear scan over the streams, of which there is at most one per encoding.
		for (const auto& [ssrc, rtpStream] : this->mapSsrcRtpStream)
		{
			if (rtpStream->GetRid() == rid)
			{
				return rtpStream;
			}
		}

		return nullptr;
	}

	RTC::RTP::RtpStreamRecv* Producer::CreateRtpStream(
		RTC::RTP::Packet* packet, const RTC::RtpCodecParameters& codec, size_t encodingIdx)
	{
		const uint32_t ssrc = packet->GetSsrc();

		// Callers come here only for unknown SSRCs and empty encoding slots, which these asserts
		// enforce.
		Assert(!this->mapSsrcRtpStream.contains(ssrc), "RtpStream with given SSRC already exists");
		Assert(
			!this->rtpStreamByEncodingIdx[encodingIdx],
			"RtpStream for given encoding index already exists");

		const auto& encoding = this->rtpParameters.encodings[encodingIdx];
		const auto& encodingMapping = this->rtpMapping.encodings[encodingIdx];

		LogDebugTag(
			rtp, "[encodingIdx:%zu, ssrc:%u, rid:%s, payloadType:%hhu]", encodingIdx, ssrc,
			encoding.rid.c_str(), codec.payloadType);

		RTC::RTP::RtpStream::Params params;

		params.encodingIdx = encodingIdx;
		params.ssrc = ssrc;
		params.payloadType = codec.payloadType;
		params.mimeType = codec.mimeType;
		params.clockRate = codec.clockRate;
		params.rid = encoding.rid;
		params.cname = this->rtpParameters.rtcp.cname;
		params.spatialLayers = encoding.spatialLayers;
		params.temporalLayers = encoding.temporalLayers;

		// The codec parameter useinbandfec=1 turns on in-band FEC; an absent parameter or any
		// other value leaves it off.
		if (
			codec.parameters.HasInteger("useinbandfec") &&
			codec.parameters.GetInteger("useinbandfec") == 1)
		{
			LogDebugTag(rtcp, "in band FEC enabled");

			params.useInBandFec = true;
		}

		// DTX is enabled either by the codec's usedtx=1 or by the encoding's dtx flag.
		if (codec.parameters.HasInteger("usedtx") && codec.parameters.GetInteger("usedtx") == 1)
		{
			LogDebugTag(rtp, "DTX enabled");

			params.useDtx = true;
		}

		if (encoding.dtx)
		{
			LogDebugTag(rtp, "DTX enabled");

			params.useDtx = true;
		}

		// Plain nack means NACK, nack pli means PLI and ccm fir means FIR; each is taken from its
		// first matching entry.
		for (const auto& fb : codec.rtcpFeedback)
		{
			if (!params.useNack && fb.type == "nack" && fb.parameter.empty())
			{
				LogDebugTag2(rtp, rtcp, "NACK supported");

				params.useNack = true;
			}
			else if (!params.usePli && fb.type == "nack" && fb.parameter == "pli")
			{
				LogDebugTag2(rtp, rtcp, "PLI supported");

				params.usePli = true;
			}
			else if (!params.useFir && fb.type == "ccm" && fb.parameter == "fir")
			{
				LogDebugTag2(rtp, rtcp, "FIR supported");

				params.useFir = true;
			}
		}

		// A simulcast encoding that goes silent must be noticed, so that
		// consumers switch to another one.
		const bool useRtpInactivityCheck =
			this->type == RTC::RtpParameters::Type::SIMULCAST && this->rtpMapping.encodings.size() > 1u;
		// Inactivity checks apply only to simulcast with more than one encoding, per the comment
		// above.
		auto* rtpStream =
			new RTC::RTP::RtpStreamRecv(this, params, SendNackDelayMs, useRtpInactivityCheck);

		// Registered under every key at once: media SSRC, encoding index, cached score, and the
		// mapped SSRC in both directions.
		this->mapSsrcRtpStream[ssrc] = rtpStream;
		this->rtpStreamByEncodingIdx[encodingIdx] = rtpStream;
		this->rtpStreamScores[encodingIdx] = rtpStream->GetScore();
		this->mapRtpStreamMappedSsrc[rtpStream] = encodingMapping.mappedSsrc;
		this->mapMappedSsrcSsrc[encodingMapping.mappedSsrc] = ssrc;

		// Created paused to match the producer, so a later Resume resumes it together with the
		// others.
		if (this->paused)
		{
			rtpStream->Pause();
		}

		// Emits the new stream's score together with those of the existing streams.
		EmitScore();

		return rtpStream;
	}

	void Producer::NotifyNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream)
	{
		// at() throws for a stream that CreateRtpStream never registered.
		this->listener->OnProducerNewRtpStream(
			this, rtpStream, this->mapRtpStreamMappedSsrc.at(rtpStream));
	}

	bool Producer::MangleRtpPacket(RTC::RTP::Packet* packet, RTC::RTP::RtpStreamRecv* rtpStream) const
	{
		// The incoming payload type needs a mapping; with codecs {100: 101}, a type-100 packet
		// leaves as 101 and a type-96 packet is dropped.
		const auto codecIt = this->rtpMapping.codecs.find(packet->GetPayloadType());

		if (codecIt == this->rtpMapping.codecs.end())
		{
			LogWarnTag(rtp, "unknown payload type [payloadType:%hhu]", packet->GetPayloadType());

			return false;
		}

		auto& extensions = ProducerRewriteExtensions;
		// Values start after the MID slot, which keeps its zero bytes.
		size_t valuesPos { RTC::RTP::Packet::MidRtpExtensionMaxLength };

		extensions.clear();

		const auto append = [&extensions, &valuesPos](
													ProducerExtensionType extensionType, const uint8_t* value, uint8_t len)
		{
			// Slots are laid end to end; each value is copied in, or zeroed when it is stamped
			// later.
			uint8_t* slot = ProducerRewriteValues + valuesPos;

			if (value)
			{
				std::memcpy(slot, value, len);
			}
			else
			{
				std::memset(slot, 0, len);
			}

			// The element's id is the extension type's numeric value, not the id the producer
			// declared.
			extensions.push_back({ extensionType, static_cast<uint8_t>(extensionType), len, slot });
			valuesPos += len;
		};
		// Only what the producer declared and the packet carries.
		const auto copy = [packet, &append](ProducerExtensionType extensionType, uint8_t extensionId)
		{
			// An id of 0 means the producer did not declare this extension.
			if (extensionId == 0u)
			{
				return;
			}

			uint8_t len { 0u };
			const uint8_t* value = packet->GetExtension(extensionId, len);

			if (value)
			{
				append(extensionType, value, len);
			}
		};
		const auto& ids = this->rtpHeaderExtensionIds;

		// The MID slot, which consumers overwrite with their own MID.
		extensions.push_back({ ProducerExtensionType::MID,
													 static_cast<uint8_t>(ProducerExtensionType::MID),
													 RTC::RTP::Packet::MidRtpExtensionMaxLength, ProducerRewriteValues });

		// Copied for both kinds whenever the packet carries them.
		copy(ProducerExtensionType::ABS_CAPTURE_TIME, ids.absCaptureTime);
		copy(ProducerExtensionType::PLAYOUT_DELAY, ids.playoutDelay);

		if (this->kind == RTC::Media::Kind::VIDEO)
		{
			// Stamped when sent.
			append(ProducerExtensionType::ABS_SEND_TIME, nullptr, 3u);
			append(ProducerExtensionType::TRANSPORT_WIDE_CC_01, nullptr, 2u);
			copy(ProducerExtensionType::DEPENDENCY_DESCRIPTOR, ids.dependencyDescriptor);
			copy(ProducerExtensionType::VIDEO_ORIENTATION, ids.videoOrientation);
			copy(ProducerExtensionType::FORWARDED_VIDEO_EXTENSION, ids.forwardedVideoExtension);
		}
		else
		{
			copy(ProducerExtensionType::SSRC_AUDIO_LEVEL, ids.ssrcAudioLevel);
		}

		// Counted so that the next copy shows whether the packet carried its own packet id.
		const size_t extensionsBefore = extensions.size();

		copy(ProducerExtensionType::QUORVEL_PACKET_ID, ids.quorvelPacketId);

		// A fresh id is written, big-endian in four bytes, only when the packet had none and the
		// feature is on.
		if (extensions.size() == extensionsBefore && this->enableQuorvelPacketId)
		{
			uint8_t packetId[4];

			Utils::BigEndian::Write32(packetId, 0, RTC::RTP::Packet::GetNextQuorvelPacketId());
			append(ProducerExtensionType::QUORVEL_PACKET_ID, packetId, sizeof(packetId));
		}

		// A packet whose buffer has no room for the new block is dropped rather
		// than cut.
		const size_t maxLength = packet->GetLength() - ProducerCurrentExtensionBlockLength(packet) +
														 ProducerMaxExtensionBlockLength(extensions);

		// Checked before any change, so a dropped packet stays as received; e.g. length 1200 with
		// a 20-byte block replaced by a 40-byte one needs a buffer of at least 1220.
		if (maxLength > packet->GetBufferLength())
		{
			LogWarnTag(
				rtp, "no room to rewrite header extensions [ssrc:%u, seq:%hu]", packet->GetSsrc(),
				packet->GetSequenceNumber());

			return false;
		}

		// Payload type and SSRC are rewritten to the mapped values that consumers expect.
		packet->SetPayloadType(codecIt->second);
		packet->SetSsrc(this->mapRtpStreamMappedSsrc.at(rtpStream));
		packet->SetExtensions(RTC::RTP::Packet::ExtensionsType::AUTO, extensions);

		return true;
	}

	void Producer::PostProcessRtpPacket(RTC::RTP::Packet* packet)
	{
		if (this->kind != RTC::Media::Kind::VIDEO)
		{
			return;
		}

		VideoOrientation orientation;

		// Packets without the orientation extension leave the last known orientation in place.
		if (!packet->ReadVideoOrientation(orientation.camera, orientation.flip, orientation.rotation))
		{
			return;
		}

		// Only the first orientation seen and later changes are emitted.
		if (this->videoOrientationDetected && orientation == this->videoOrientation)
		{
			return;
		}

		this->videoOrientationDetected = true;
		this->videoOrientation = orientation;

		auto& builder = this->shared->channelNotifier->builder;
		auto notification = FBS::Producer::CreateVideoOrientationChangeNotification(
			builder, orientation.camera, orientation.flip, orientation.rotation);

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::PRODUCER_VIDEO_ORIENTATION_CHANGE,
			FBS::Notification::Body::Producer_VideoOrientationChangeNotification, notification);
	}

	void Producer::EmitTraceEventRtpAndKeyFrameTypes(const RTC::RTP::Packet* packet, bool isRtx) const
	{
		auto& builder = this->shared->channelNotifier->builder;

		// A key frame with keyframe tracing on is traced once as KEYFRAME and not also as RTP;
		// with keyframe tracing off, it falls through to the RTP trace.
		if (this->traceEventTypes.keyframe && packet->IsKeyFrame())
		{
			auto rtpPacket = packet->FillBuffer(builder);
			auto info = FBS::Producer::CreateKeyFrameTraceInfo(builder, rtpPacket, isRtx);

			EmitTrace(
				FBS::Producer::TraceEventType::KEYFRAME, FBS::Common::TraceDirection::DIRECTION_IN,
				FBS::Producer::TraceInfo::KeyFrameTraceInfo, info.Union());
		}
		else if (this->traceEventTypes.rtp)
		{
			auto rtpPacket = packet->FillBuffer(builder);
			auto info = FBS::Producer::CreateRtpTraceInfo(builder, rtpPacket, isRtx);

			EmitTrace(
				FBS::Producer::TraceEventType::RTP, FBS::Common::TraceDirection::DIRECTION_IN,
				FBS::Producer::TraceInfo::RtpTraceInfo, info.Union());
		}
	}

	void Producer::EmitTraceEventPliType(uint32_t ssrc) const
	{
		if (!this->traceEventTypes.pli)
		{
			return;
		}

		// Traced as outgoing, since these requests leave the producer toward the sender.
		auto info = FBS::Producer::CreatePliTraceInfo(this->shared->channelNotifier->builder, ssrc);

		EmitTrace(
			FBS::Producer::TraceEventType::PLI, FBS::Common::TraceDirection::DIRECTION_OUT,
			FBS::Producer::TraceInfo::PliTraceInfo, info.Union());
	}

	void Producer::EmitTraceEventFirType(uint32_t ssrc) const
	{
		if (!this->traceEventTypes.fir)
		{
			return;
		}

		auto info = FBS::Producer::CreateFirTraceInfo(this->shared->channelNotifier->builder, ssrc);

		EmitTrace(
			FBS::Producer::TraceEventType::FIR, FBS::Common::TraceDirection::DIRECTION_OUT,
			FBS::Producer::TraceInfo::FirTraceInfo, info.Union());
	}

	void Producer::EmitTrace(
		FBS::Producer::TraceEventType traceType, FBS::Common::TraceDirection direction,
		FBS::Producer::TraceInfo infoType, flatbuffers::Offset<void> info) const
	{
		auto& builder = this->shared->channelNotifier->builder;
		// Stamped with the loop's current time in milliseconds.
		auto notification = FBS::Producer::CreateTraceNotification(
			builder, traceType, DepLibUV::NowMs(), direction, infoType, info);

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::PRODUCER_TRACE,
			FBS::Notification::Body::Producer_TraceNotification, notification);
	}

	void Producer::ReceiveRtcpSenderReport(RTC::RTCP::SenderReport* report)
	{
		const uint32_t ssrc = report->GetSsrc();

		if (auto it = this->mapSsrcRtpStream.find(ssrc); it != this->mapSsrcRtpStream.end())
		{
			auto* rtpStream = it->second;
			// Read before the stream takes the report, because an NTP time of 0 means this is the
			// stream's first sender report.
			const bool first = rtpStream->GetSenderReportNtpMs() == 0u;

			rtpStream->ReceiveRtcpSenderReport(report);

			this->listener->OnProducerRtcpSenderReport(this, rtpStream, first);

			if (!this->traceEventTypes.sr)
			{
				return;
			}

			auto info = FBS::Producer::CreateSrTraceInfo(
				this->shared->channelNotifier->builder, ssrc, report->GetNtpSec(), report->GetNtpFrac(),
				report->GetRtpTs(), report->GetPacketCount(), report->GetOctetCount());

			EmitTrace(
				FBS::Producer::TraceEventType::SR, FBS::Common::TraceDirection::DIRECTION_IN,
				FBS::Producer::TraceInfo::SrTraceInfo, info.Union());

			return;
		}

		// A report from an RTX SSRC updates only the RTX side, and it is neither announced nor
		// traced.
		if (auto it = this->mapRtxSsrcRtpStream.find(ssrc); it != this->mapRtxSsrcRtpStream.end())
		{
			it->second->ReceiveRtxRtcpSenderReport(report);

			return;
		}

		LogDebugTag(rtcp, "RtpStream not found [ssrc:%u]", ssrc);
	}

	void Producer::ReceiveRtcpXrDelaySinceLastRr(RTC::RTCP::DelaySinceLastRr::SsrcInfo* ssrcInfo)
	{
		// XR delay info is matched only against media SSRCs.
		auto it = this->mapSsrcRtpStream.find(ssrcInfo->GetSsrc());

		if (it == this->mapSsrcRtpStream.end())
		{
			LogWarnTag(rtcp, "RtpStream not found [ssrc:%u]", ssrcInfo->GetSsrc());

			return;
		}

		it->second->ReceiveRtcpXrDelaySinceLastRr(ssrcInfo);
	}

	bool Producer::GetRtcp(RTC::RTCP::CompoundPacket* packet, uint64_t nowMs)
	{
		// Elapsed time is scaled by 1.15, so reports go out a little before the full interval;
		// with a 1000 ms interval, 870 ms elapsed gives 1000.5 and a report is built.
		const auto elapsed =
			static_cast<float>(static_cast<double>(nowMs - this->lastRtcpSentTime) * 1.15);

		if (static_cast<float>(this->maxRtcpInterval) > elapsed)
		{
			// Too early is not a failure, so true is returned with nothing added.
			return true;
		}

		std::vector<RTC::RTCP::ReceiverReport*> reports;

		for (auto& [ssrc, rtpStream] : this->mapSsrcRtpStream)
		{
			// One receiver report per media stream, plus one for its RTX SSRC when the stream has
			// RTX.
			reports.push_back(rtpStream->GetRtcpReceiverReport());

			if (auto* rtxReport = rtpStream->GetRtxRtcpReceiverReport())
			{
				reports.push_back(rtxReport);
			}
		}

		RTC::RTCP::ReceiverReferenceTime* receiverReferenceTime { nullptr };

		// One receiver reference time per compound packet is enough.
		if (!packet->HasReceiverReferenceTime())
		{
			receiverReferenceTime = new RTC::RTCP::ReceiverReferenceTime();
			// Whole seconds of nowMs, with the remaining milliseconds as a 32-bit fraction; e.g.
			// 250 ms gives 0.25 × 2^32 = 1073741824.
			receiverReferenceTime->SetNtpSec(static_cast<uint32_t>(nowMs / 1000u));
			receiverReferenceTime->SetNtpFrac(
				static_cast<uint32_t>(static_cast<double>(nowMs % 1000u) / 1000.0 * 4294967296.0));
		}

		// On failure lastRtcpSentTime stays unchanged, so the next call tries again.
		if (!packet->Add(reports, receiverReferenceTime))
		{
			return false;
		}

		this->lastRtcpSentTime = nowMs;

		return true;
	}

	void Producer::RequestKeyFrame(uint32_t mappedSsrc)
	{
		// Audio and paused producers ignore requests; Resume forces key frames anyway.
		if (!this->keyFrameRequestManager || this->paused)
		{
			return;
		}

		// Consumers name the stream by its mapped SSRC, which is turned back into the media SSRC
		// here.
		auto it = this->mapMappedSsrcSsrc.find(mappedSsrc);

		if (it == this->mapMappedSsrcSsrc.end())
		{
			LogWarnTag2(rtcp, rtx, "given mappedSsrc not found, ignoring");

			return;
		}

		const uint32_t ssrc = it->second;

		// The packet being announced is the key frame asked for.
		if (
			this->currentRtpPacket && this->currentRtpPacket->GetSsrc() == ssrc &&
			this->currentRtpPacket->IsKeyFrame())
		{
			return;
		}

		this->keyFrameRequestManager->KeyFrameNeeded(ssrc);
	}

	void
	Producer::OnRtpStreamScore(RTC::RTP::RtpStream* rtpStream, uint8_t score, uint8_t previousScore)
	{
		// Every stream of a producer is a receive stream.
		auto* rtpStreamRecv = static_cast<RTC::RTP::RtpStreamRecv*>(rtpStream);

		// Cached by encoding index, then reported to the listener and emitted along with all
		// scores.
		this->rtpStreamScores[rtpStream->GetEncodingIdx()] = score;

		this->listener->OnProducerRtpStreamScore(this, rtpStreamRecv, score, previousScore);

		EmitScore();
	}

	void Producer::OnRtpStreamSendRtcpPacket(
		RTC::RTP::RtpStreamRecv* /*rtpStream*/, RTC::RTCP::Packet* packet)
	{
		// Tracing only; every packet goes to the listener afterwards, whatever its type.
		switch (packet->GetType())
		{
			case RTC::RTCP::Type::PSFB:
			{
				const auto* feedback =
					static_cast<RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackPs>*>(packet);

				if (feedback->GetMessageType() == RTC::RTCP::FeedbackPs::MessageType::PLI)
				{
					EmitTraceEventPliType(feedback->GetMediaSsrc());
				}
				else if (feedback->GetMessageType() == RTC::RTCP::FeedbackPs::MessageType::FIR)
				{
					EmitTraceEventFirType(feedback->GetMediaSsrc());
				}

				break;
			}

			case RTC::RTCP::Type::RTPFB:
			{
				const auto* feedback =
					static_cast<RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackRtp>*>(packet);

				if (
					this->traceEventTypes.nack &&
					feedback->GetMessageType() == RTC::RTCP::FeedbackRtp::MessageType::NACK)
				{
					// NACK traces carry no info body.
					EmitTrace(
						FBS::Producer::TraceEventType::NACK, FBS::Common::TraceDirection::DIRECTION_OUT,
						FBS::Producer::TraceInfo::NONE, 0);
				}

				break;
			}

			default:;
		}

		this->listener->OnProducerSendRtcpPacket(this, packet);
	}

	void Producer::OnRtpStreamNeedWorstRemoteFractionLost(
		RTC::RTP::RtpStreamRecv* rtpStream, uint8_t& worstRemoteFractionLost)
	{
		// The listener knows the stream only by its mapped SSRC.
		this->listener->OnProducerNeedWorstRemoteFractionLost(
			this, this->mapRtpStreamMappedSsrc.at(rtpStream), worstRemoteFractionLost);
	}

	void Producer::OnKeyFrameNeeded(KeyFrameRequestManager* /*keyFrameRequestManager*/, uint32_t ssrc)
	{
		// The manager works with media SSRCs; one without a stream is only logged.
		auto it = this->mapSsrcRtpStream.find(ssrc);

		if (it == this->mapSsrcRtpStream.end())
		{
			LogWarnTag2(rtcp, rtx, "no associated RtpStream found [ssrc:%u]", ssrc);

			return;
		}

		it->second->RequestKeyFrame();
	}
} // namespace RTC
