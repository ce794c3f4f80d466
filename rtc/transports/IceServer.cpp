// Runs the ICE-lite responder side of a WebRTC transport. It answers STUN Binding requests that
// authenticate with the local username fragment and password, or with the previous pair after a
// restart. It records each remote tuple that passed, in a list it owns, and picks the selected
// tuple from USE-CANDIDATE and NOMINATION. The state goes new → connected/completed, and to
// disconnected when the selected tuple is removed with no fallback or the consent timer fires.
// Each valid request restarts that timer. The listener is told about username fragments, tuples,
// the selected tuple and state changes, and selectedTuple always points into the owned list.
#define QV_CLASS "RTC::ICE::IceServer"

#include "rtc/transports/IceServer.hpp"

#include <memory>
#include <unordered_map>

#include "worker/Logger.hpp"

namespace RTC::ICE
{
	namespace
	{
		// All four states are listed, so the .at() in IceStateToString cannot throw for a real
		// enum value.
		const std::unordered_map<IceServer::IceState, std::string> iceStateToString {
			{ IceServer::IceState::NEW, "new" },
			{ IceServer::IceState::CONNECTED, "connected" },
			{ IceServer::IceState::COMPLETED, "completed" },
			{ IceServer::IceState::DISCONNECTED, "disconnected" },
		};

		const char* iceBoolText(bool value)
		{
			return value ? "true" : "false";
		}
	} // namespace

	/* Static. */

	FBS::WebRtcTransport::IceState IceServer::IceStateToFbs(IceState state)
	{
		switch (state)
		{
			case IceState::NEW:
				return FBS::WebRtcTransport::IceState::NEW;
			case IceState::CONNECTED:
				return FBS::WebRtcTransport::IceState::CONNECTED;
			case IceState::COMPLETED:
				return FBS::WebRtcTransport::IceState::COMPLETED;
			case IceState::DISCONNECTED:
				return FBS::WebRtcTransport::IceState::DISCONNECTED;
		}

		// Reached only by a value outside the enum, for example one made by a cast.
		return FBS::WebRtcTransport::IceState::NEW;
	}

	const std::string& IceServer::IceStateToString(IceState state)
	{
		return iceStateToString.at(state);
	}

	/* Instance methods. */

	IceServer::IceServer(
		Listener* owner, const std::string& localUsernameFragment, const std::string& localPassword,
		uint8_t consentTimeoutSec)
			: listener(owner), usernameFragment(localUsernameFragment), password(localPassword)
	{
		// Zero passes through unchanged. A nonzero value below the minimum is raised to it, and a
		// value above the maximum is lowered to it. For example, 30 s becomes 30000 ms below.
		if (consentTimeoutSec != 0u && consentTimeoutSec < MinConsentTimeoutSec)
		{
			LogWarnTag(
				ice, "consentTimeoutSec cannot be lower than %hhu seconds, fixing it",
				MinConsentTimeoutSec);

			consentTimeoutSec = MinConsentTimeoutSec;
		}
		else if (consentTimeoutSec > MaxConsentTimeoutSec)
		{
			LogWarnTag(
				ice, "consentTimeoutSec cannot be higher than %hhu seconds, fixing it",
				MaxConsentTimeoutSec);

			consentTimeoutSec = MaxConsentTimeoutSec;
		}

		this->consentTimeoutMs = static_cast<uint16_t>(consentTimeoutSec * 1000u);

		// The fragment stays registered with the listener until the destructor or a later restart
		// or confirmation removes it.
		this->listener->OnIceServerLocalUsernameFragmentAdded(this, this->usernameFragment);
	}

	IceServer::~IceServer()
	{
		// Both the current fragment and any old one still pending from a restart are unregistered.
		this->listener->OnIceServerLocalUsernameFragmentRemoved(this, this->usernameFragment);

		if (!this->oldUsernameFragment.empty())
		{
			this->listener->OnIceServerLocalUsernameFragmentRemoved(this, this->oldUsernameFragment);
		}

		// Notifies the listener for each tuple while guarded against reentrant RemoveTuple calls.
		DropAllTuples();

		delete this->consentCheckTimer;
	}

	void IceServer::ProcessStunPacket(StunPacket* packet, RTC::TransportTuple* tuple)
	{
		switch (packet->GetClass())
		{
			case StunPacket::Class::REQUEST:
			{
				ProcessStunRequest(packet, tuple);

				break;
			}

			// An ICE-lite agent sends no requests, so it expects no responses, and
			// it needs no indication.
			case StunPacket::Class::INDICATION:
			// These classes are dropped silently, with no log.
			case StunPacket::Class::SUCCESS_RESPONSE:
			case StunPacket::Class::ERROR_RESPONSE:
			{
				break;
			}

			default:
			{
				LogWarnTag(
					ice, "unknown STUN class %hu, discarded", static_cast<uint16_t>(packet->GetClass()));
			}
		}
	}

	// Only one previous pair is kept. A second restart before the peer has used the newer
	// credentials unregisters the oldest fragment for good.
	void IceServer::RestartIce(const std::string& newUsernameFragment, const std::string& newPassword)
	{
		if (!this->oldUsernameFragment.empty())
		{
			this->listener->OnIceServerLocalUsernameFragmentRemoved(this, this->oldUsernameFragment);
		}

		this->oldUsernameFragment = this->usernameFragment;
		this->usernameFragment = newUsernameFragment;
		this->oldPassword = this->password;
		this->password = newPassword;
		// Nominations under the new credentials start again from zero, so any value above 0 counts
		// as new.
		this->remoteNomination = 0u;

		this->listener->OnIceServerLocalUsernameFragmentAdded(this, this->usernameFragment);

		// The timer is only restarted, never started here. Starting it is left to the next
		// accepted request.
		if (IsConsentCheckSupported() && IsConsentCheckRunning())
		{
			RestartConsentCheck();
		}
	}

	bool IceServer::IsValidTuple(const RTC::TransportTuple* tuple) const
	{
		// Comparison is by value, because the caller's tuple is usually a temporary built for the
		// incoming datagram.
		if (this->selectedTuple && *this->selectedTuple == *tuple)
		{
			return true;
		}

		for (const auto& stored : this->tuples)
		{
			if (stored == *tuple)
			{
				return true;
			}
		}

		return false;
	}

	void IceServer::RemoveTuple(RTC::TransportTuple* tuple)
	{
		// A listener closing the connection of a tuple being removed comes back
		// here.
		if (this->isRemovingTuples)
		{
			// The tuple is left in place here, because the DropTuple in progress erases it once
			// the callback returns.
			return;
		}

		auto it = this->tuples.begin();

		while (it != this->tuples.end() && !(*it == *tuple))
		{
			++it;
		}

		if (it == this->tuples.end())
		{
			return;
		}

		// Read before DropTuple, since erasing invalidates the iterator.
		const bool wasSelected = &*it == this->selectedTuple;

		DropTuple(it);

		if (!wasSelected)
		{
			return;
		}

		this->selectedTuple = nullptr;

		// The fallback is the front of the list, which is the most recently added tuple because
		// AddTuple uses emplace_front.
		if (
			(this->state == IceState::CONNECTED || this->state == IceState::COMPLETED) &&
			!this->tuples.empty())
		{
			SetSelectedTuple(&this->tuples.front());

			if (IsConsentCheckSupported())
			{
				RestartConsentCheck();
			}
		}
		else
		{
			// Reached when the server is not connected or completed, or when no other tuple is
			// left to select.
			this->state = IceState::DISCONNECTED;
			this->remoteNomination = 0u;

			// Before the listener, which may delete this server.
			if (IsConsentCheckRunning())
			{
				StopConsentCheck();
			}

			this->listener->OnIceServerDisconnected(this);
		}
	}

	void IceServer::MayForceSelectedTuple(const RTC::TransportTuple* tuple)
	{
		if (this->state != IceState::CONNECTED && this->state != IceState::COMPLETED)
		{
			LogWarnTag(
				ice, "cannot force selected tuple if not in state 'connected' "
						 "or 'completed'");

			return;
		}

		if (this->selectedTuple && *this->selectedTuple == *tuple)
		{
			return;
		}

		// Only a tuple already in the list can be forced. The consent timer keeps running
		// untouched.
		RTC::TransportTuple* stored = HasTuple(tuple);

		if (!stored)
		{
			LogWarnTag(
				ice, "cannot force selected tuple if the given tuple was not "
						 "already a valid one");

			return;
		}

		SetSelectedTuple(stored);
	}

	void IceServer::Dump(int indentation) const
	{
		LogDump(indentation, "<IceServer>");
		LogDump(indentation, "  state: %s", IceStateToString(this->state).c_str());
		LogDump(indentation, "  tuples:");

		for (const auto& tuple : this->tuples)
		{
			tuple.Dump(indentation + 2);
		}

		if (this->selectedTuple)
		{
			LogDump(indentation, "  selected tuple:");
			this->selectedTuple->Dump(indentation + 2);
		}

		LogDump(indentation, "  consent timeout (ms): %hu", this->consentTimeoutMs);
		LogDump(indentation, "  remote nomination: %u", this->remoteNomination);
		LogDump(indentation, "</IceServer>");
	}

	// Returns the stored copy, not the argument, so callers get a pointer that lives as long as
	// the list entry.
	RTC::TransportTuple* IceServer::HasTuple(const RTC::TransportTuple* tuple)
	{
		if (this->selectedTuple && *this->selectedTuple == *tuple)
		{
			return this->selectedTuple;
		}

		for (auto& stored : this->tuples)
		{
			if (stored == *tuple)
			{
				return &stored;
			}
		}

		return nullptr;
	}

	void IceServer::SetSelectedTuple(RTC::TransportTuple* storedTuple)
	{
		// The listener hears only real changes of the selected tuple.
		if (storedTuple == this->selectedTuple)
		{
			return;
		}

		this->selectedTuple = storedTuple;

		this->listener->OnIceServerSelectedTuple(this, this->selectedTuple);
	}

	void IceServer::ProcessStunRequest(StunPacket* request, RTC::TransportTuple* tuple)
	{
		// The checks run in a fixed order: method, FINGERPRINT, PRIORITY, credentials,
		// ICE-CONTROLLED. Any failure answers with an error and returns before tuples or state are
		// touched.
		if (request->GetMethod() != StunPacket::Method::BINDING)
		{
			LogWarnTag(
				ice, "STUN request with unknown method %#.3x => 400",
				static_cast<unsigned int>(request->GetMethod()));

			SendErrorResponse(request, tuple, 400u, "unknown method");

			return;
		}

		if (!request->HasAttribute(StunPacket::AttributeType::FINGERPRINT))
		{
			LogWarnTag(ice, "STUN Binding request without FINGERPRINT attribute => 400");

			SendErrorResponse(
				request, tuple, 400u, "missing FINGERPRINT attribute in STUN Binding request");

			return;
		}

		if (!request->HasAttribute(StunPacket::AttributeType::PRIORITY))
		{
			LogWarnTag(ice, "STUN Binding request without PRIORITY attribute => 400");

			SendErrorResponse(request, tuple, 400u, "missing PRIORITY attribute in STUN Binding request");

			return;
		}

		switch (request->CheckAuthentication(this->usernameFragment, this->password))
		{
			case StunPacket::Authentication::OK:
			{
				// The first request that authenticates with the new credentials ends the grace
				// period. The old fragment is unregistered, and the old pair is no longer
				// accepted.
				if (!this->oldUsernameFragment.empty() && !this->oldPassword.empty())
				{
					LogDebugTag(ice, "new ICE credentials applied");

					this->listener->OnIceServerLocalUsernameFragmentRemoved(this, this->oldUsernameFragment);

					this->oldUsernameFragment.clear();
					this->oldPassword.clear();
				}

				break;
			}

			case StunPacket::Authentication::UNAUTHORIZED:
			{
				// After an ICE restart the peer may go on with the old pair until it
				// has the new one.
				if (
					!this->oldUsernameFragment.empty() && !this->oldPassword.empty() &&
					request->CheckAuthentication(this->oldUsernameFragment, this->oldPassword) ==
						StunPacket::Authentication::OK)
				{
					LogDebugTag(ice, "using old ICE credentials");

					break;
				}

				LogWarnTag(ice, "wrong authentication in STUN Binding request => 401");

				SendErrorResponse(request, tuple, 401u, "wrong authentication in STUN Binding request");

				return;
			}

			case StunPacket::Authentication::BAD_MESSAGE:
			{
				LogWarnTag(ice, "cannot check authentication in STUN Binding request => 400");

				SendErrorResponse(
					request, tuple, 400u, "cannot check authentication in STUN Binding request");

				return;
			}
		}

		// An ICE-lite agent is always the controlled one (RFC 8445 section 6.1.1).
		if (request->HasAttribute(StunPacket::AttributeType::ICE_CONTROLLED))
		{
			LogWarnTag(ice, "peer indicates ICE-CONTROLLED in STUN Binding request => 487");

			SendErrorResponse(
				request, tuple, 487u, "invalid ICE-CONTROLLED attribute in STUN Binding request");

			return;
		}

		{
			// The response is built in the shared factory buffer, and the unique_ptr frees the
			// packet object once the listener has sent it.
			std::unique_ptr<StunPacket> response(
				request->CreateSuccessResponse(StunResponseFactoryBuffer, StunFactoryBufferLength));

			// Reports the address the request came from, as XOR-MAPPED-ADDRESS.
			response->AddXorMappedAddress(tuple->GetRemoteAddress());
			// Answered with the pair the request was authenticated with.
			response->Protect(this->oldPassword.empty() ? this->password : this->oldPassword);

			this->listener->OnIceServerSendStunPacket(this, response.get(), tuple);
		}

		// The tuple is recorded only after the success response has been handed to the listener.
		HandleTuple(
			tuple, request->HasAttribute(StunPacket::AttributeType::USE_CANDIDATE),
			request->HasAttribute(StunPacket::AttributeType::NOMINATION), request->GetNomination());

		// Any accepted request while connected or completed counts as consent, so the timer
		// expires only after a full timeout with no valid request.
		if (
			IsConsentCheckSupported() &&
			(this->state == IceState::CONNECTED || this->state == IceState::COMPLETED))
		{
			if (IsConsentCheckRunning())
			{
				RestartConsentCheck();
			}
			else
			{
				StartConsentCheck();
			}
		}
	}

	void IceServer::SendErrorResponse(
		const StunPacket* request, RTC::TransportTuple* tuple, uint16_t errorCode,
		const char* reasonPhrase)
	{
		std::unique_ptr<StunPacket> response(request->CreateErrorResponse(
			StunResponseFactoryBuffer, StunFactoryBufferLength, errorCode, reasonPhrase));

		// FINGERPRINT only: the peer's credentials are in doubt.
		response->Protect();

		this->listener->OnIceServerSendStunPacket(this, response.get(), tuple);
	}

	void IceServer::HandleTuple(
		RTC::TransportTuple* tuple, bool hasUseCandidate, bool hasNomination, uint32_t nomination)
	{
		// NOMINATION (draft-thatcher-ice-renomination) only counts when higher
		// than every one accepted so far.
		const bool staleNomination = hasNomination && nomination <= this->remoteNomination;
		// For example, with remoteNomination 3, nomination 3 is stale and nomination 5 is new.
		// USE-CANDIDATE alone nominates, but a stale NOMINATION overrides it in these first two
		// states.
		const bool newNomination = hasNomination && nomination > this->remoteNomination;
		const bool nominates = (hasUseCandidate || hasNomination) && !staleNomination;

		switch (this->state)
		{
			case IceState::NEW:
			case IceState::DISCONNECTED:
			{
				// The tuple is stored even when the nomination is stale, but the state and the
				// selected tuple are left alone.
				RTC::TransportTuple* stored = AddTuple(tuple);

				if (staleNomination)
				{
					break;
				}

				const char* from = this->state == IceState::NEW ? "new" : "disconnected";

				if (!nominates)
				{
					LogDebugTag(
						ice,
						"transition from state '%s' to 'connected' "
						"[hasUseCandidate:%s, hasNomination:%s, "
						"nomination:%u]",
						from, iceBoolText(hasUseCandidate), iceBoolText(hasNomination), nomination);

					this->state = IceState::CONNECTED;
					SetSelectedTuple(stored);
					AssertStateInvariants();

					this->listener->OnIceServerConnected(this);

					break;
				}

				LogDebugTag(
					ice,
					"transition from state '%s' to 'completed' "
					"[hasUseCandidate:%s, hasNomination:%s, "
					"nomination:%u]",
					from, iceBoolText(hasUseCandidate), iceBoolText(hasNomination), nomination);

				this->state = IceState::COMPLETED;
				SetSelectedTuple(stored);

				// Only NOMINATION raises the high-water mark. USE-CANDIDATE alone leaves it
				// unchanged.
				if (hasNomination)
				{
					this->remoteNomination = nomination;
				}

				AssertStateInvariants();

				this->listener->OnIceServerCompleted(this);

				break;
			}

			case IceState::CONNECTED:
			{
				RTC::TransportTuple* stored = AddTuple(tuple);

				// The tuple is added but not selected, so the first tuple chosen on entering
				// connected stays selected.
				if (!nominates)
				{
					break;
				}

				LogDebugTag(
					ice,
					"transition from state 'connected' to 'completed' "
					"[hasUseCandidate:%s, hasNomination:%s, "
					"nomination:%u]",
					iceBoolText(hasUseCandidate), iceBoolText(hasNomination), nomination);

				this->state = IceState::COMPLETED;
				SetSelectedTuple(stored);

				if (hasNomination)
				{
					this->remoteNomination = nomination;
				}

				AssertStateInvariants();

				this->listener->OnIceServerCompleted(this);

				break;
			}

			case IceState::COMPLETED:
			{
				RTC::TransportTuple* stored = AddTuple(tuple);

				// Unlike the other states, USE-CANDIDATE moves the selection here even when the
				// request's NOMINATION is stale. There is no state change and no completed
				// callback, only OnIceServerSelectedTuple if the tuple differs.
				if (!hasUseCandidate && !newNomination)
				{
					break;
				}

				SetSelectedTuple(stored);

				if (newNomination)
				{
					this->remoteNomination = nomination;
				}

				AssertStateInvariants();

				break;
			}
		}
	}

	RTC::TransportTuple* IceServer::AddTuple(RTC::TransportTuple* tuple)
	{
		// A known tuple is returned as it is, with no listener call and no eviction.
		if (RTC::TransportTuple* stored = HasTuple(tuple))
		{
			return stored;
		}

		// The copy keeps its own remote address: the caller's goes with the
		// datagram.
		this->tuples.emplace_front(*tuple);

		RTC::TransportTuple* storedTuple = &this->tuples.front();

		this->listener->OnIceServerTupleAdded(this, storedTuple);

		// Eviction walks back from the oldest tuple and skips the one just added and the selected
		// one. So with a full list whose oldest entry is selected, the second-oldest goes.
		if (this->tuples.size() > MaxTuples)
		{
			LogWarnTag(ice, "too too many tuples, removing the oldest non selected one");

			auto it = this->tuples.end();

			do
			{
				--it;
			} while (it != this->tuples.begin() && (&*it == storedTuple || &*it == this->selectedTuple));

			// Only fails when the list holds nothing but the new and the selected tuple.
			Assert(
				&*it != storedTuple && &*it != this->selectedTuple,
				"couldn't find any tuple to be removed");

			DropTuple(it);
		}

		return storedTuple;
	}

	void IceServer::DropTuple(std::list<RTC::TransportTuple>::iterator it)
	{
		// The flag stays set only during the callback, so a listener that closes the tuple's
		// connection re-enters RemoveTuple harmlessly. The erase comes after, so the pointer is
		// still valid inside the callback.
		this->isRemovingTuples = true;
		this->listener->OnIceServerTupleRemoved(this, &*it);
		this->isRemovingTuples = false;

		this->tuples.erase(it);
	}

	void IceServer::DropAllTuples()
	{
		this->isRemovingTuples = true;

		for (auto& tuple : this->tuples)
		{
			this->listener->OnIceServerTupleRemoved(this, &tuple);
		}

		this->isRemovingTuples = false;

		this->tuples.clear();
		// Cleared because it pointed into the list that was just emptied.
		this->selectedTuple = nullptr;
	}

	void IceServer::StartConsentCheck()
	{
		Assert(IsConsentCheckSupported(), "ICE consent check not supported");
		Assert(!IsConsentCheckRunning(), "ICE consent check already running");
		Assert(this->selectedTuple, "no selected tuple");

		if (!this->consentCheckTimer)
		{
			// Created on the first start and reused afterwards. The destructor deletes it.
			this->consentCheckTimer = new TimerHandle(this);
		}

		this->consentCheckTimer->Start(this->consentTimeoutMs, 0u);
	}

	void IceServer::RestartConsentCheck()
	{
		Assert(IsConsentCheckSupported(), "ICE consent check not supported");
		Assert(IsConsentCheckRunning(), "ICE consent check not running");
		Assert(this->selectedTuple, "no selected tuple");

		this->consentCheckTimer->Restart();
	}

	void IceServer::StopConsentCheck()
	{
		Assert(IsConsentCheckSupported(), "ICE consent check not supported");
		Assert(IsConsentCheckRunning(), "ICE consent check not running");

		this->consentCheckTimer->Stop();
	}

	void IceServer::AssertStateInvariants() const
	{
		switch (this->state)
		{
			case IceState::NEW:
			{
				Assert(!this->selectedTuple, "state is 'new' but there is selected tuple");

				break;
			}

			case IceState::DISCONNECTED:
			{
				Assert(!this->selectedTuple, "state is 'disconnected' but there is selected tuple");

				break;
			}

			case IceState::CONNECTED:
			{
				Assert(!this->tuples.empty(), "state is 'connected' but there are no tuples");
				Assert(this->selectedTuple, "state is 'connected' but there is not selected tuple");

				break;
			}

			case IceState::COMPLETED:
			{
				Assert(!this->tuples.empty(), "state is 'completed' but there are no tuples");
				Assert(this->selectedTuple, "state is 'completed' but there is not selected tuple");

				break;
			}
		}
	}

	void IceServer::OnTimer(TimerHandle* timer)
	{
		// Ignores any timer other than its own.
		if (timer != this->consentCheckTimer)
		{
			return;
		}

		Assert(IsConsentCheckSupported(), "ICE consent check not supported");
		Assert(
			this->state == IceState::CONNECTED || this->state == IceState::COMPLETED,
			"ICE consent check timer fired but state is neither 'completed' nor "
			"'connected'");
		Assert(this->selectedTuple, "ICE consent check timer fired but there is not selected tuple");

		LogWarnTag(ice, "ICE consent expired due to timeout, moving to 'disconnected' state");

		this->state = IceState::DISCONNECTED;
		this->remoteNomination = 0u;

		// Consent expiry drops every tuple, not just the selected one. The peer must send fresh
		// Binding requests to return to connected or completed.
		DropAllTuples();
		AssertStateInvariants();

		// The listener is called last, after the state and the tuples are consistent, because it
		// may react by tearing down the transport.
		this->listener->OnIceServerDisconnected(this);
	}
} // namespace RTC::ICE
