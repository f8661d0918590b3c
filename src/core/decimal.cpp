// Schoolbook arithmetic on decimal digit strings: slow for big numbers, but a
// scaled value has a handful of digits and must be exact on every platform.
#include "core/decimal.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace pelorin {

namespace {

// Digits least significant first, as small integers.
std::vector<int> reversed_digits(const std::string& digits) {
    std::vector<int> out;
    out.reserve(digits.size());
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        out.push_back(*it - '0');
    }
    return out;
}

std::string digit_text(const std::vector<int>& reversed) {
    std::string text;
    text.reserve(reversed.size());
    for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) {
        text.push_back(static_cast<char>('0' + *it));
    }
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : text.substr(first);
}

// Magnitude digits with `places` fractional digits, padded to `target` places.
std::vector<int> aligned(const Decimal& number, std::size_t target) {
    return reversed_digits(number.digits + std::string(target - number.places, '0'));
}

int compare_magnitudes(const std::vector<int>& a, const std::vector<int>& b) {
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = n; i-- > 0;) {
        const int x = i < a.size() ? a[i] : 0;
        const int y = i < b.size() ? b[i] : 0;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

}  // namespace

std::optional<Decimal> parse_decimal(std::string_view text) {
    Decimal number;
    if (!text.empty() && text[0] == '-') {
        number.negative = true;
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    auto all_digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!all_digits(whole) || (point != std::string_view::npos && !all_digits(fraction))) {
        return std::nullopt;
    }
    const std::string digits = std::string(whole) + std::string(fraction);
    const std::size_t first = digits.find_first_not_of('0');
    if (first != std::string::npos && digits.size() - first > kMaxSignificantDigits) {
        return std::nullopt;
    }
    number.digits = first == std::string::npos ? std::string("0") : digits.substr(first);
    number.places = fraction.size();
    if (number.digits.size() < number.places) {
        number.digits.insert(0, number.places - number.digits.size(), '0');
    }
    return number;
}

Decimal decimal_from_int(int64_t value, std::size_t places) {
    Decimal number;
    number.negative = value < 0;
    // The magnitude as unsigned, so that the lowest 64-bit value has one too.
    const uint64_t magnitude =
        number.negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    number.digits = std::to_string(magnitude);
    number.places = places;
    if (number.digits.size() < places) {
        number.digits.insert(0, places - number.digits.size(), '0');
    }
    return number;
}

Decimal multiply(const Decimal& a, const Decimal& b) {
    const std::vector<int> x = reversed_digits(a.digits);
    const std::vector<int> y = reversed_digits(b.digits);
    std::vector<int> product(x.size() + y.size() + 1, 0);
    for (std::size_t i = 0; i < x.size(); ++i) {
        int carry = 0;
        for (std::size_t j = 0; j < y.size() || carry != 0; ++j) {
            const int sum = product[i + j] + x[i] * (j < y.size() ? y[j] : 0) + carry;
            product[i + j] = sum % 10;
            carry = sum / 10;
        }
    }
    Decimal result;
    result.negative = a.negative != b.negative;
    result.places = a.places + b.places;
    result.digits = digit_text(product);
    if (result.digits.size() < result.places) {
        result.digits.insert(0, result.places - result.digits.size(), '0');
    }
    return result;
}

Decimal add(const Decimal& a, const Decimal& b) {
    const std::size_t places = std::max(a.places, b.places);
    std::vector<int> x = aligned(a, places);
    std::vector<int> y = aligned(b, places);
    Decimal result;
    result.places = places;
    std::vector<int> sum(std::max(x.size(), y.size()) + 1, 0);
    if (a.negative == b.negative) {
        result.negative = a.negative;
        int carry = 0;
        for (std::size_t i = 0; i < sum.size(); ++i) {
            const int s = (i < x.size() ? x[i] : 0) + (i < y.size() ? y[i] : 0) + carry;
            sum[i] = s % 10;
            carry = s / 10;
        }
    } else {
        // The smaller magnitude from the larger; the larger one's sign stays.
        if (compare_magnitudes(x, y) < 0) {
            std::swap(x, y);
            result.negative = b.negative;
        } else {
            result.negative = a.negative;
        }
        int borrow = 0;
        for (std::size_t i = 0; i < sum.size(); ++i) {
            int d = (i < x.size() ? x[i] : 0) - (i < y.size() ? y[i] : 0) - borrow;
            borrow = d < 0 ? 1 : 0;
            sum[i] = d + 10 * borrow;
        }
    }
    result.digits = digit_text(sum);
    if (result.digits.size() < result.places) {
        result.digits.insert(0, result.places - result.digits.size(), '0');
    }
    return result;
}

std::string decimal_text(const Decimal& number) {
    std::string whole = number.digits.substr(0, number.digits.size() - number.places);
    std::string fraction = number.digits.substr(number.digits.size() - number.places);
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.pop_back();
    }
    const std::size_t first = whole.find_first_not_of('0');
    whole = first == std::string::npos ? std::string("0") : whole.substr(first);
    const bool zero = whole == "0" && fraction.empty();
    std::string text = number.negative && !zero ? "-" : "";
    text += whole;
    if (!fraction.empty()) {
        text += "." + fraction;
    }
    return text;
}

double decimal_to_double(const Decimal& number) {
    const std::string text = decimal_text(number);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace pelorin
