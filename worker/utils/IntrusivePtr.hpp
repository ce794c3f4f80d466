#pragma once

#include <utility>

#include "worker/utils/RefCounted.hpp"

namespace Utils
{
	// A shared pointer for one thread over a RefCounted object: copies share
	// the object, and the last holder to let go deletes it (through T's
	// destructor, virtual where T is a base).
	template <typename T>
	class IntrusivePtr
	{
	public:
		IntrusivePtr() = default;
		// Takes `object` (may be null), new or already held elsewhere.
		explicit IntrusivePtr(T* held) : object(held) { Hold(); }
		IntrusivePtr(const IntrusivePtr& other) : object(other.object) { Hold(); }
		IntrusivePtr(IntrusivePtr&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
		IntrusivePtr& operator=(const IntrusivePtr& other)
		{
			// Taking the new one first makes self-assignment safe.
			IntrusivePtr(other).Swap(*this);

			return *this;
		}
		IntrusivePtr& operator=(IntrusivePtr&& other) noexcept
		{
			IntrusivePtr(std::move(other)).Swap(*this);

			return *this;
		}
		~IntrusivePtr() { Release(); }

	public:
		void reset(T* other = nullptr) { IntrusivePtr(other).Swap(*this); }
		T* get() const { return this->object; }
		T* operator->() const { return this->object; }
		T& operator*() const { return *this->object; }
		explicit operator bool() const { return this->object != nullptr; }

	private:
		void Swap(IntrusivePtr& other) noexcept { std::swap(this->object, other.object); }
		void Hold()
		{
			if (this->object)
			{
				++static_cast<RefCounted*>(this->object)->holders;
			}
		}
		void Release()
		{
			if (this->object && --static_cast<RefCounted*>(this->object)->holders == 0u)
			{
				delete this->object;
			}
		}

	private:
		T* object { nullptr };
	};
} // namespace Utils
