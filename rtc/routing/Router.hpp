#pragma once

#include <string>

#include <flatbuffers/flatbuffers.h>

#include "FBS/router_generated.h"

#include "channel/ChannelSocket.hpp"
#include "rtc/Shared.hpp"

namespace RTC
{
	class WebRtcServer;

	// One routing domain of the worker, answering requests under its id.
	//
	// Transports and RTP observers are not built yet: "router.dump" answers
	// with empty lists and every method that would create or close one of them
	// is refused with an error that says so.
	class Router : public Channel::ChannelSocket::RequestHandler
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// The owner's WebRTC server with that id, or null.
			virtual RTC::WebRtcServer*
			OnRouterNeedWebRtcServer(Router* router, std::string& webRtcServerId) = 0;
		};

	public:
		// Throws the registry's QuorvelError when the id is taken.
		Router(RTC::Shared* services, const std::string& routerId, Listener* owner);
		Router(const Router&) = delete;
		Router& operator=(const Router&) = delete;
		~Router() override;

	public:
		flatbuffers::Offset<FBS::Router::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

		// Channel::ChannelSocket::RequestHandler.
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

	public:
		const std::string id;

	private:
		RTC::Shared* shared { nullptr };
		// Asked for WebRTC servers once WebRTC transports exist.
		[[maybe_unused]] Listener* listener { nullptr };
	};
} // namespace RTC
