#define QV_CLASS "RTC::Router"

#include "rtc/routing/Router.hpp"

#include <vector>

#include "channel/ChannelRequest.hpp"
#include "worker/Logger.hpp"

namespace RTC
{
	Router::Router(RTC::Shared* services, const std::string& routerId, Listener* owner)
			: id(routerId), shared(services), listener(owner)
	{
		this->shared->channelMessageRegistrator->RegisterHandler(
			this->id, /*channelRequestHandler*/ this, /*channelNotificationHandler*/ nullptr);
	}

	Router::~Router()
	{
		this->shared->channelMessageRegistrator->UnregisterHandler(this->id);
	}

	flatbuffers::Offset<FBS::Router::DumpResponse>
	Router::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// A router holds no transport and no RTP observer yet, so every id list
		// and relation map of its dump is empty.
		const std::vector<flatbuffers::Offset<flatbuffers::String>> noIds;
		const std::vector<flatbuffers::Offset<FBS::Common::StringStringArray>> noIdLists;
		const std::vector<flatbuffers::Offset<FBS::Common::StringString>> noIdPairs;

		return FBS::Router::CreateDumpResponseDirect(
			builder, this->id.c_str(), &noIds, &noIds, &noIdLists, &noIdPairs, &noIdLists, &noIdLists,
			&noIdPairs);
	}

	void Router::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case FBS::Request::Method::ROUTER_DUMP:
			{
				auto dump = FillBuffer(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::Router_DumpResponse, dump);

				return;
			}

			// A missing body or one of another type is refused as it will be once
			// these are built; only a well-formed request learns that they are not.
			case FBS::Request::Method::ROUTER_CREATE_WEBRTC_TRANSPORT:
			case FBS::Request::Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER:
			{
				request->GetBody<FBS::Router::CreateWebRtcTransportRequest>();

				break;
			}

			case FBS::Request::Method::ROUTER_CREATE_PLAIN_TRANSPORT:
			{
				request->GetBody<FBS::Router::CreatePlainTransportRequest>();

				break;
			}

			case FBS::Request::Method::ROUTER_CREATE_PIPE_TRANSPORT:
			{
				request->GetBody<FBS::Router::CreatePipeTransportRequest>();

				break;
			}

			case FBS::Request::Method::ROUTER_CREATE_DIRECT_TRANSPORT:
			{
				request->GetBody<FBS::Router::CreateDirectTransportRequest>();

				break;
			}

			case FBS::Request::Method::ROUTER_CLOSE_TRANSPORT:
			{
				request->GetBody<FBS::Router::CloseTransportRequest>();

				break;
			}

			case FBS::Request::Method::ROUTER_CREATE_ACTIVE_SPEAKER_OBSERVER:
			{
				request->GetBody<FBS::Router::CreateActiveSpeakerObserverRequest>();

				break;
			}

			case FBS::Request::Method::ROUTER_CREATE_AUDIO_LEVEL_OBSERVER:
			{
				request->GetBody<FBS::Router::CreateAudioLevelObserverRequest>();

				break;
			}

			case FBS::Request::Method::ROUTER_CLOSE_RTP_OBSERVER:
			{
				request->GetBody<FBS::Router::CloseRtpObserverRequest>();

				break;
			}

			default:
			{
				ThrowError("unknown method '%s'", request->methodName.c_str());
			}
		}

		ThrowError(
			"method '%s' is not available yet: transports and RTP observers are not built",
			request->methodName.c_str());
	}
} // namespace RTC
