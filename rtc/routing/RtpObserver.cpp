// Implements the shared part of RTP observers: the pause state and the four requests every
// observer answers.
#define QV_CLASS "RTC::RtpObserver"

#include "rtc/routing/RtpObserver.hpp"

#include "channel/ChannelRequest.hpp"
#include "worker/Logger.hpp"

namespace RTC
{
	RtpObserver::RtpObserver(RTC::Shared* services, const std::string& rtpObserverId, Listener* owner)
			: id(rtpObserverId), shared(services), listener(owner)
	{
	}

	void RtpObserver::Pause()
	{
		// Repeated pauses or resumes are ignored, so Paused and Resumed run once per actual
		// change.
		if (this->paused)
		{
			return;
		}

		this->paused = true;

		Paused();
	}

	void RtpObserver::Resume()
	{
		if (!this->paused)
		{
			return;
		}

		this->paused = false;

		Resumed();
	}

	void RtpObserver::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case FBS::Request::Method::RTPOBSERVER_PAUSE:
			{
				Pause();

				request->Accept();

				break;
			}

			case FBS::Request::Method::RTPOBSERVER_RESUME:
			{
				Resume();

				request->Accept();

				break;
			}

			case FBS::Request::Method::RTPOBSERVER_ADD_PRODUCER:
			{
				const auto* body = request->GetBody<FBS::RtpObserver::AddProducerRequest>();
				// The listener throws for an unknown producer id, so the request fails before the
				// observer is touched.
				auto* producer = this->listener->RtpObserverGetProducer(this, body->producerId()->str());

				// A refusal ends the request before the router is told.
				AddProducer(producer);
				this->listener->OnRtpObserverAddProducer(this, producer);

				request->Accept();

				break;
			}

			case FBS::Request::Method::RTPOBSERVER_REMOVE_PRODUCER:
			{
				const auto* body = request->GetBody<FBS::RtpObserver::RemoveProducerRequest>();
				auto* producer = this->listener->RtpObserverGetProducer(this, body->producerId()->str());

				// The observer drops the producer before the router is told to stop feeding it.
				RemoveProducer(producer);
				this->listener->OnRtpObserverRemoveProducer(this, producer);

				request->Accept();

				break;
			}

			default:
			{
				// The error propagates out of HandleRequest and the request is not accepted.
				ThrowError("unknown method '%s'", request->methodName.c_str());
			}
		}
	}
} // namespace RTC
