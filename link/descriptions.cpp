/*
 * Turns a command code into a short Russian text in Windows-1251, with all conversion and table
 * building done while compiling. Each literal passes through Cp1251Text as a template argument,
 * and cp1251 hands back a pointer to the converted bytes. makeTable then spreads the sparse list
 * over an array indexed by code, which describeCommand reads at run time. The result is never
 * null: unlisted codes get a fallback text. The pointers refer to static storage, so callers must
 * not free them.
 */
#include "descriptions.h"

#include <array>
#include <cstddef>

namespace kasalink {
namespace {

// A UTF-8 literal turned into Windows-1251 bytes while compiling, so that the
// texts below read as the printer's documentation lists them. Only ASCII and
// the Russian letters occur; anything else stops the build.
template <std::size_t N>
struct Cp1251Text {
    // Public because a type used as a template parameter may have no private members. N bytes are
    // enough, since each two-byte letter shrinks to one, and the unused tail stays zero: "Я" has N
    // = 3 and becomes 0xDF, 0, 0.
    char bytes[N]{};
    // Being consteval, it turns any throw reached below into a build error. It reads the literal
    // as UTF-8, so the compiler must encode ordinary string literals that way.
    consteval Cp1251Text(const char (&utf8)[N]) {
        std::size_t out = 0;
        for (std::size_t i = 0; i < N;) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            if (c < 0x80) {
                bytes[out++] = static_cast<char>(c);
                ++i;
                continue;
            }
            // Accepts only the lead byte of a two-byte sequence, and only if a second byte is left
            // to read.
            if ((c & 0xE0) != 0xC0 || i + 1 >= N) {
                throw "only ASCII and Cyrillic letters";
            }
            // Joins five bits of the lead byte with six of the next: А is 0xD0 0x90, which gives
            // 0x410 and then 0xC0 below.
            const unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            unsigned char b = 0;
            // А to я run without a gap in both encodings, so one shift covers them, up to 0x44F as
            // 0xFF. Ё and ё lie outside that run and need their own cases.
            if (code >= 0x410 && code <= 0x44F) {
                b = static_cast<unsigned char>(code - 0x410 + 0xC0);
            } else if (code == 0x401) {
                b = 0xA8; // Ё
            } else if (code == 0x451) {
                b = 0xB8; // ё
            } else {
                throw "only ASCII and Cyrillic letters";
            }
            bytes[out++] = static_cast<char>(b);
            i += 2;
        }
    }
};

// T is a template parameter object with static storage, which is why a pointer into it may outlive
// the call.
template <Cp1251Text T>
constexpr const char* cp1251() {
    return T.bytes;
}

struct Description {
    std::int32_t code;
    const char* text;
};

// The order of entries does not matter, since makeTable places them by code; if a code were listed
// twice, the later text would win.
constexpr Description kDescriptions[] = {
    {33, cp1251<"Очистка дисплея">()},
    {35, cp1251<"Дисплей - нижний ряд">()},
    {38, cp1251<"Открыть нефискальный чек">()},
    {39, cp1251<"Закрыть нефискальный чек">()},
    {42, cp1251<"Печать нефискального текста">()},
    {43, cp1251<"Установить Header, Footer и опции печати">()},
    {44, cp1251<"Пропустить строки на принтере">()},
    {45, cp1251<"Отрезать чек">()},
    {47, cp1251<"Дисплей - верхний ряд">()},
    {48, cp1251<"Открыть фискальный чек">()},
    {50, cp1251<"Печать налоговых ставок за период">()},
    {51, cp1251<"Подсумма">()},
    {52, cp1251<"Регистрация продажи  и вывод на дисплей">()},
    {53, cp1251<"Общая сумма чека (Total)">()},
    {54, cp1251<"Печать строк в фискальном чеке">()},
    {56, cp1251<"Закрыть фискальный чек">()},
    {57, cp1251<"Аннулировать чек">()},
    {58, cp1251<"Регистрация продажи">()},
    {61, cp1251<"Установить дату и время">()},
    {62, cp1251<"Получить дату и время">()},
    {63, cp1251<"Вывести дату и время на дисплее">()},
    {64, cp1251<"Информация о последнем Z-отчете">()},
    {65, cp1251<"Суммы за день">()},
    {66, cp1251<"Суммы коррекций за день">()},
    {67, cp1251<"Размер фискальной памяти">()},
    {68, cp1251<"X- или Z- отчет">()},
    {69, cp1251<"Служебный внос/вынос суммы">()},
    {70, cp1251<"Печать диагностической информации">()},
    {71, cp1251<"Фискализация">()},
    {72, cp1251<"Полный периодический отчет по номеру">()},
    {73, cp1251<"Получить состояние регистратора">()},
    {75, cp1251<"Состояние фискальной транзакции">()},
    {78, cp1251<"Сокращенный периодический отчет (по дате)">()},
    {79, cp1251<"Звуковой сигнал">()},
    {82, cp1251<"Установить множитель, запятую, валюту и количество групп налогов">()},
    {83, cp1251<"Режим продаж">()},
    {84, cp1251<"Открыть чек возврата">()},
    {88, cp1251<"Программирование тестовой области">()},
    {89, cp1251<"Запрос диагностической информации">()},
    {90, cp1251<"Установить заводской номер">()},
    {91, cp1251<"Установить фискальный номер">()},
    {93, cp1251<"Полный периодический отчет по дате">()},
    {94, cp1251<"Сокращенный периодический отчет по номеру">()},
    {96, cp1251<"Ставки налогов">()},
    {97, cp1251<"Установить налоговый или иденификационный номер">()},
    {98, cp1251<"Прочитать налоговый или иденификационный номер">()},
    {99, cp1251<"Управление дисплеем">()},
    {100, cp1251<"Задать пароль оператора">()},
    {101, cp1251<"Задать имя оператора">()},
    {102, cp1251<"Информация о текущем чеке">()},
    {103, cp1251<"Обнулить данные оператора">()},
    {104, cp1251<"Отчет оператора">()},
    {105, cp1251<"Открыть денежный ящик">()},
    {106, cp1251<"Программирование артикулов и получение информации о них">()},
    {108, cp1251<"Печать копии чека">()},
    {109, cp1251<"Дополнительная информация по типам оплаты">()},
};

// The two limits set the table size, 109 - 33 + 1 = 77 slots. Widen them when adding a code
// outside the range, or the build of kTable fails on the out-of-range index.
constexpr std::int32_t kFirstCode = 33;
constexpr std::int32_t kLastCode = 109;

constexpr std::array<const char*, kLastCode - kFirstCode + 1> makeTable() {
    // Starts with every slot null, so codes missing from the list stay recognisable: 33 fills slot
    // 0, 34 leaves slot 1 null, 35 fills slot 2.
    std::array<const char*, kLastCode - kFirstCode + 1> table{};
    for (const auto& d : kDescriptions) {
        table[static_cast<std::size_t>(d.code - kFirstCode)] = d.text;
    }
    return table;
}

constexpr auto kTable = makeTable();

} // namespace

const char* describeCommand(std::int32_t code) {
    // The range check comes before the subtraction, because a code below 33 would turn into a huge
    // index when cast to size_t.
    if (code >= kFirstCode && code <= kLastCode) {
        // A null slot is a gap in the list and falls through to the same fallback text as a code
        // out of range.
        if (const char* text = kTable[static_cast<std::size_t>(code - kFirstCode)]) {
            return text;
        }
    }
    return cp1251<"Неверная команда">();
}

} // namespace kasalink
