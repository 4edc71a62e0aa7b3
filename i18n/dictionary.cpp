/*
 * Turns the program's Polish messages into the language of a loaded dictionary and fills in their
 * numbered details. A dictionary consists of "key=value" lines, taken from the built-in
 * Polish-English table or from a Windows-1250 file. Both ways empty the object first and then pass
 * line after line to AddLine, which keeps the whole line in lines_ and its two halves in values_.
 * Show picks the pattern through Translate and has FormatText put the arguments in. A key with no
 * usable translation comes back as it was given, so an empty dictionary shows the Polish text.
 */
#include "i18n/dictionary.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "i18n/cp1250.h"

namespace zev {
namespace {

// AddLine cuts an entry at its first '=', so a key must hold none, while a value may. The key has
// to match what callers pass down to punctuation, '&' and '%1', letter case aside; one that drifts
// is no longer found, and the Polish text is shown. Argument numbers mean the same in both halves,
// though a translation may order them differently, since Format goes by the digit. A comma
// forgotten between two entries joins the two literals into one, and the second key can then no
// longer be looked up.
constexpr std::string_view kInternalTable[] = {
    "Port=Port",
    "Otwórz=Open",
    "Zamknij=Close",
    "Odbierz=Get data",
    "Otwórz / Zapisz dane=Open / Save Data",
    "Zapisz=Save",
    "Zapisz jako=Save as",
    "Wyjście=Exit",
    "DANE=DATA",
    "Obwód rozwarty=Circuit open",
    "Przekroczenie Usz=Usz Overvoltage",
    "START ZEV=ZEV starts",
    "Ładowanie przerwane=Charging canceled",
    "AWARIA=FAILURE",
    "Skasowanie blokady=Unlock",
    "Połączenie z PC=Transfer to PC",
    "Zmiana nastaw=Change Setting",
    "Zmiana czasu=Change Time",
    "PUSTY=EMPTY",
    "Nr=No.",
    "Status=State",
    "Dzień=Day",
    "Godz.=Hour",
    "Otwórz plik=Open File",
    "Pliki binarne (*.zev)|*.zev|Wszystkie (*.*)|*.*=Binary files (*.zev)|*.zev|All (*.*)|*.*",
    "Połączenie z ZEV=ZEV connecting",
    "Połączenie z ZEV - czekaj=ZEV connecting - wait",
    "UWAGA=WARNING",
    "Odbieranie danych przerwane przez użytkownika!=Data transfer interrupted by user!",
    "Próba połączenia nie powiodła się!=Connection failed!",
    "Odbieranie parametrów rejestracji=Data transfer - parameters",
    "Błąd komunikacji!=Communication error!",
    "Odbieranie danych=Data transfer",
    "Anuluj=Cancel",
    "Postęp=Progress",
    // The history archive (store/): %1 is the archive file, then the details.
    "Nie można otworzyć archiwum %1: %2=Cannot open the archive %1: %2",
    "Archiwum jest tylko do odczytu: %1=The archive is read-only: %1",
    "Archiwum jest zajęte przez inny program (ponad 5 s)=The archive is busy: another program has held it for more than 5 s",
    "Archiwum jest uszkodzone: %1=The archive is damaged: %1",
    "Biblioteka libcrypto nie obliczyła SHA-256=libcrypto could not compute SHA-256",
    "System Windows (BCrypt) nie obliczył SHA-256=Windows (BCrypt) could not compute SHA-256",
    "Brak miejsca na dysku dla archiwum=No disk space left for the archive",
    "Błąd archiwum %1: %2=Archive error in %1: %2",
    "Błąd archiwum: %1=Archive error: %1",
    "Archiwum %1 ma nowszy schemat (%2) niż ten program (%3)=The archive %1 has a newer schema (%2) than this program knows (%3)",
    "Archiwum %1 ma nowszy schemat (%2) niż ten program (%3): zainstaluj zevlog %4 lub nowszy=The archive %1 has a newer schema (%2) than this program knows (%3): install zevlog %4 or later",
    "Nazwa %1 należy już do innego urządzenia=The name %1 already belongs to another device",
    "W archiwum nie ma urządzenia %1=The archive holds no device %1",
    "W archiwum nie ma odczytu %1=The archive holds no download %1",
    "%1 wskazuje kilka urządzeń; podaj jedno z nich początkiem identyfikatora:=%1 fits several devices; give one of them by the start of its identifier:",
    "%1 wskazuje kilka odczytów; podaj jeden z nich dłuższym początkiem identyfikatora:=%1 fits several downloads; give one of them by a longer start of its identifier:",
    "Urządzenie nie może być kontynuacją samego siebie=A device cannot continue itself",
    "Urządzenie jest zawsze samym sobą=A device is always itself",
    "Urządzenie bez nazwy %1=Unnamed device %1",
    // Reading and saving files: %1 is the file, then the details.
    "Nie można otworzyć pliku %1: %2.=Cannot open %1: %2.",
    "Nie można otworzyć pliku %1: to nie jest zwykły plik.=Cannot open %1: not a regular file.",
    "Nie można otworzyć pliku %1: błąd odczytu.=Cannot open %1: read error.",
    "Plik %1 nie jest plikiem dziennika: ma %2 bajt, a powinien mieć %3.=%1 is not a log file: it has %2 byte instead of %3.",
    "Plik %1 nie jest plikiem dziennika: ma %2 bajty, a powinien mieć %3.=%1 is not a log file: it has %2 bytes instead of %3.",
    "Plik %1 nie jest plikiem dziennika: ma %2 bajtów, a powinien mieć %3.=%1 is not a log file: it has %2 bytes instead of %3.",
    "Nie można zapisać pliku: pusta nazwa pliku.=Cannot write the file: the file name is empty.",
    "Nie można zapisać pliku %1: %2.=Cannot write %1: %2.",
    "Nie można utworzyć pliku %1: %2.=Cannot create %1: %2.",
    "Nie można zastąpić pliku %1: %2.=Cannot replace %1: %2.",
    "Nie można zapisać pliku %1: to jest folder.=Cannot write %1: it is a folder.",
    "Nie można zapisać pliku %1: to nie jest zwykły plik.=Cannot write %1: not a regular file.",
    "Nie można zapisać pliku %1: ta nazwa oznacza urządzenie, a nie plik.=Cannot write %1: the name stands for a device, not a file.",
    "Nie można zapisać pliku %1: folder %2 nie istnieje.=Cannot write %1: the folder %2 does not exist.",
    "Nie można zapisać pliku %1: brak prawa zapisu do tego pliku.=Cannot write %1: no permission to write to it.",
    "Nie można zapisać pliku %1: plik jest tylko do odczytu.=Cannot write %1: the file is read-only.",
    "Nie można zapisać pliku %1: w folderze %2 nie można utworzyć pliku tymczasowego, a bez niego zapis nie byłby bezpieczny (%3).=Cannot write %1: no temporary file can be created in the folder %2, and a safe save needs one (%3).",
    "Nie można zastąpić pliku %1: należy do innego użytkownika, a w folderze %2 tylko właściciel może zastąpić swój plik.=Cannot replace %1: it belongs to another user, and in the folder %2 only a file's owner may replace it.",
    "Nie można utworzyć pliku %1: plik już istnieje.=Cannot create %1: the file already exists.",
    "Nie można zastąpić pliku %1: %2. Nowa zawartość jest w pliku %3.=Cannot replace %1: %2. The new contents are in %3.",
    // The download's count of what arrived.
    "%1 z %2 rekordów=%1 of %2 records",
    "Brakuje rekordów: %1=Missing records: %1",
    "Odebrano %1 z %2 rekordów. Brakuje rekordów: %3=Received %1 of %2 records. Missing records: %3",
    "Rekordy urządzenia powyżej 4999, których nie można zachować: %1=Device records beyond 4999 that cannot be kept: %1",
    "Urządzenie nie odsyła numeru strony (strona %1, w odpowiedzi %2): numery stron nie są sprawdzane w tym odczycie=The device does not echo page numbers (page %1 came back as %2): page numbers are not checked in this download",
    "Liczba rekordów zgłoszona przez urządzenie: %1. Odczyt wszystkich stron (%2) potrwa około %3 przy %4 bit/s; rekordy powyżej 4999 nie zostaną zachowane.=The device reports %1 records. Reading all its pages (%2) will take about %3 at %4 bit/s; records beyond 4999 will not be kept.",
    "Ostatnia, niepełna strona %1 nie została odczytana (błąd %2)=The last, partial page %1 could not be read (error %2)",
    "Rekord %1: dwie różne wersje (strona %2 i strona %3)=Record %1: two different versions (page %2 and page %3)",
    "Układ stron urządzenia jest inny (strona %1 niesie rekordy %2 zamiast %3–%4): pozostałe strony w kolejności rosnącej=The device's page layout differs (page %1 carries records %2 instead of %3–%4): the remaining pages in rising order",
    "Najnowszy rekord %1 jest poza zakresem 1–%2: strony w kolejności rosnącej=The newest record %1 lies outside 1–%2: pages in rising order",
    "Strona %1 nie została odczytana: pozostałe strony w kolejności rosnącej=Page %1 could not be read: the remaining pages in rising order",
    "Port zniknął (%1): odczyt przerwany=The port vanished (%1): download stopped",
    // Reading only the new records, and why the whole ring was read instead.
    "Odczyt tylko nowych rekordów: nowe rekordy: %1, strony do odczytu: %2=Reading only the new records: new records: %1, pages to read: %2",
    "Rekord %1 różni się od zapisanego w ostatnim odczycie=Record %1 differs from the one kept from the last download",
    "Odczyt tylko nowych rekordów niemożliwy: w historii nie ma urządzenia o tej wersji i tych parametrach; odczyt wszystkich stron=Reading only the new records is not possible: the history holds no device with this version and these parameters; reading all pages",
    "Odczyt tylko nowych rekordów niemożliwy: wersja, liczba rekordów lub pierwsza strona różnią się od ostatniego odczytu; odczyt wszystkich stron=Reading only the new records is not possible: the version, the record count or the first page differ from the last download; reading all pages",
    "Odczyt tylko nowych rekordów niemożliwy: w ostatnim odczycie brakuje dziewięciu rekordów do porównania; odczyt wszystkich stron=Reading only the new records is not possible: the last download lacks the nine records to compare; reading all pages",
    "Odczyt tylko nowych rekordów niemożliwy: nowych rekordów jest tyle, że pierścień mógł zostać zapisany w całości od ostatniego odczytu; odczyt wszystkich stron=Reading only the new records is not possible: there are so many new records that the whole ring may have been written over since the last download; reading all pages",
    "Odczyt tylko nowych rekordów niemożliwy: rekord z ostatniego odczytu jest teraz inny; odczyt wszystkich stron=Reading only the new records is not possible: a record of the last download now reads differently; reading all pages",
    "Odczyt tylko nowych rekordów niemożliwy: strona z rekordami do porównania nie dała się odczytać; odczyt wszystkich stron=Reading only the new records is not possible: a page holding the records to compare could not be read; reading all pages",
    "Odczyt tylko nowych rekordów niemożliwy: najnowszy rekord urządzenia leży poza pierścieniem; odczyt wszystkich stron=Reading only the new records is not possible: the device's newest record lies outside its ring; reading all pages",
    "Odczyt tylko nowych rekordów niemożliwy: odczyt wszystkich stron=Reading only the new records is not possible: reading all pages",
    "Odczyt tylko nowych rekordów niemożliwy: strona starszych rekordów różni się od ostatniego odczytu; odczyt wszystkich stron=Reading only the new records is not possible: a page of older records differs from the last download; reading all pages",
    "Odczyt tylko nowych rekordów niemożliwy: urządzenie układa rekordy na stronach inaczej; odczyt wszystkich stron=Reading only the new records is not possible: the device lays its records out on other pages; reading all pages",
    "Odczyt tylko nowych rekordów niemożliwy: te parametry ma kilka urządzeń w historii i nie wybrano, którego ostatni odczyt uzupełnić; odczyt wszystkich stron=Reading only the new records is not possible: several devices of the history have these parameters and none was chosen to build on; reading all pages",
    "Układ stron urządzenia jest inny (strona %1 niesie rekordy %2 zamiast %3–%4)=The device's page layout differs (page %1 carries records %2 instead of %3–%4)",
    "%1 odczytanych, %2 przeniesionych z odczytu z %3=%1 read, %2 carried from the download of %3",
    // How a download ended: the first line technicians know, then what was seen and what to check.
    "Próba połączenia nie powiodła się!\nUrządzenie na porcie %1 nie odpowiedziało. Sprawdź, czy jest włączone, czy kabel jest podłączony, czy wybrano właściwy port i czy urządzenie jest w trybie komunikacji RS-232.=Connection failed!\nThe device on %1 did not answer. Check that it is switched on, that the cable is plugged in, that the right port is chosen and that the device is in its RS-232 mode.",
    "Próba połączenia nie powiodła się!\nUrządzenie na porcie %1 odpowiadało, ale odpowiedzi docierały uszkodzone. Sprawdź długość kabla, prędkość transmisji i źródła zakłóceń, a potem spróbuj ponownie.=Connection failed!\nThe device on %1 answered, but its replies arrived damaged. Check the cable's length, the baud rate and sources of interference, then try again.",
    "Próba połączenia nie powiodła się!\nPort %1 zniknął: system zgłosił, że urządzenia już nie ma. Sprawdź kabel USB i adapter, podłącz je ponownie, a potem otwórz port jeszcze raz.=Connection failed!\nThe port %1 disappeared: the system reports the device gone. Check the USB cable and adapter, plug them in again, then open the port again.",
    "Błąd komunikacji!\nPort %1 zniknął w trakcie odczytu: system zgłosił, że urządzenia już nie ma. Sprawdź kabel USB i adapter, podłącz je ponownie, a potem otwórz port jeszcze raz. To, co dotarło, jest widoczne w tabeli.=Communication error!\nThe port %1 disappeared during the download: the system reports the device gone. Check the USB cable and adapter, plug them in again, then open the port again. What arrived is shown in the table.",
    "Błąd komunikacji!\nStrona %2 (rekordy %3–%4) nie dała się odczytać z portu %1 mimo powtórzeń. Spróbuj ponownie; to, co dotarło, jest widoczne w tabeli.=Communication error!\nPage %2 (records %3–%4) could not be read from %1 despite repeats. Try again; what arrived is shown in the table.",
    "Błąd komunikacji!\nStrona %2 nie dała się odczytać z portu %1 mimo powtórzeń. Spróbuj ponownie; to, co dotarło, jest widoczne w tabeli.=Communication error!\nPage %2 could not be read from %1 despite repeats. Try again; what arrived is shown in the table.",
    "Błąd komunikacji!\nPort %1 zniknął w trakcie odczytu: system zgłosił, że urządzenia już nie ma. Sprawdź kabel USB i adapter, podłącz je ponownie, a potem otwórz port jeszcze raz.=Communication error!\nThe port %1 disappeared during the download: the system reports the device gone. Check the USB cable and adapter, plug them in again, then open the port again.",
    "Błąd komunikacji!\nStrona %2 (rekordy %3–%4) nie dała się odczytać z portu %1 mimo powtórzeń. Spróbuj ponownie.=Communication error!\nPage %2 (records %3–%4) could not be read from %1 despite repeats. Try again.",
    "Błąd komunikacji!\nStrona %2 nie dała się odczytać z portu %1 mimo powtórzeń. Spróbuj ponownie.=Communication error!\nPage %2 could not be read from %1 despite repeats. Try again.",
    "Błąd komunikacji!\nUrządzenie na porcie %1 przestało odpowiadać. Sprawdź, czy jest włączone i czy kabel jest podłączony, a potem spróbuj ponownie.=Communication error!\nThe device on %1 stopped answering. Check that it is switched on and that the cable is plugged in, then try again.",
    "Błąd komunikacji!\nOdpowiedzi urządzenia na porcie %1 docierały uszkodzone. Sprawdź długość kabla, prędkość transmisji i źródła zakłóceń, a potem spróbuj ponownie.=Communication error!\nThe replies of the device on %1 arrived damaged. Check the cable's length, the baud rate and sources of interference, then try again.",
    "Odebrano %1 z %2 rekordów, ale niektóre numery przyszły z portu %3 w dwóch różnych wersjach: %4. Zachowano po jednej wersji każdego z nich; log podaje strony obu. Spróbuj odczytać ponownie; jeśli to się powtarza, urządzenie ma uszkodzony dziennik.=Received %1 of %2 records, but some numbers came from %3 in two different versions: %4. One version of each was kept; the log names the pages of both. Try the download again; if this recurs, the device's log is damaged.",
    "Odebrano %1 z %2 rekordów. Brakuje rekordów: %3\nNiektóre numery przyszły z portu %4 w dwóch różnych wersjach: %5. Zachowano po jednej wersji każdego z nich; log podaje strony obu.=Received %1 of %2 records. Missing records: %3\nSome numbers came from %4 in two different versions: %5. One version of each was kept; the log names the pages of both.",
    // The command line's refusals and reports.
    "--baud %1: poniżej %2 bit/s bajt trwa na linii dłużej niż 4 ms, które urządzenie daje na każdy bajt odpowiedzi, więc żadna odpowiedź nie zdąży dojść=--baud %1: below %2 bit/s a byte takes longer on the line than the 4 ms the device allows for each byte of a reply, so no reply can arrive in time",
    "%1: dziennik i zapisywany plik to ten sam plik=%1: the log and the file to save are the same file",
    "Nie można zapisać dziennika %1: %2=Cannot write the log %1: %2",
    "%1 nie został zapisany: brakuje rekordów (--keep-partial zapisuje to, co dotarło)=%1 was not written: records are missing (--keep-partial saves what arrived)",
    "%1 nie został zapisany: niektóre rekordy przyszły w dwóch różnych wersjach (--keep-partial zapisuje to, co dotarło)=%1 was not written: some records came in two different versions (--keep-partial saves what arrived)",
    "Niepełny odczyt (%1) zapisany jako %2=Incomplete download (%1) saved as %2",
    "Niepełny odczyt (%1) zapisany jako %2 (nazwa skrócona: pełna nie zmieściłaby się w systemie plików)=Incomplete download (%1) saved as %2 (name shortened: the full one would not fit the file system)",
    "%1: plik wyjściowy to ten sam plik co wejściowy=%1: the output is the same file as the input",
    // zevlog download's progress line.
    "Strona %1 z %2=Page %1 of %2",
    "%1 rekord=%1 record",
    "%1 rekordy=%1 records",
    "%1 rekordów=%1 records",
    "zostało ok. %1=about %1 left",
    "najwyżej jeszcze %1=at most %1 left",
    // The window programs.
    "Zamykanie programu: odbieranie danych przerwane=Closing the program: data transfer interrupted",
    "%1 (jeszcze %2 s)=%1 (%2 s left)",
    "Trwa odbieranie danych. Przerwać je i zakończyć program?=A download is running. Stop it and quit?",
    "Pobrany dziennik nie został zapisany. Zakończyć program mimo to?=The downloaded log has not been saved. Quit anyway?",
    "Plik %1 już istnieje. Czy zastąpić go?=%1 already exists. Replace it?",
    "Nie zaznaczono żadnego rodzaju zdarzeń.=No event kind is selected.",
    "Pokaż log=Show log",
    "Filtr=Filter",
    "Zastosuj=Apply",
    "Zaznacz wszystkie=Select all",
    "Odznacz wszystkie=Select none",
    "Pokaż wszystko=Show all",
    "Inne rodzaje=Other kinds",
    "Strona %1 z %2 · %3 rekordów=Page %1 of %2 · %3 records",
    "Strona %1 z %2 · %3 rekordów · zostało ok. %4=Page %1 of %2 · %3 records · about %4 left",
    "Łączenie potrwa najwyżej jeszcze %1=Connecting: at most %1 left",
    "Odbieranie: %1 z %2 rekordów=Downloading: %1 of %2 records",
    "Filtr: %1 z %2 rekordów=Filter: %1 of %2 records",
    "Zapisać odczytany log?=Save the downloaded log?",
    "Nie zapisuj=Don't save",
    "Zapisano: %1=Saved: %1",
    "Log ZEV (*.zev)|*.zev=ZEV log (*.zev)|*.zev",
    "Pliki CSV (*.csv)|*.csv=CSV files (*.csv)|*.csv",
    "Eksport do pliku CSV=Export to CSV file",
    "—— Odbieranie danych: %1 %2, port %3 ——=—— Download: %1 %2, port %3 ——",
    // Two event kinds whose Polish names stay exactly as the device's logs always showed them.
    "Wyłaczenie nadprądowe=Overcurrent trip",
    "Blokada pomiaru=Measurement lock",
    // Serial ports: what they are, whether they may be opened, and why an open failed.
    "dostępny=available",
    "zajęty=busy",
    "zajęty: %1 (PID %2)=busy: %1 (PID %2)",
    "zajęty: PID %1=busy: PID %1",
    "brak uprawnień=no permission",
    "brak uprawnień (grupa %1)=no permission (group %1)",
    "nie istnieje=does not exist",
    "Port szeregowy=Serial port",
    "Port szeregowy (COM%1)=Serial port (COM%1)",
    "Port szeregowy (%1)=Serial port (%1)",
    "Adapter USB–RS-232=USB to RS-232 adapter",
    "Urządzenie USB (modem CDC ACM)=USB device (CDC ACM modem)",
    "Urządzenie USB %1:%2=USB device %1:%2",
    "Pseudoterminal=Pseudo-terminal",
    "Nie znaleziono portów szeregowych.=No serial ports found.",
    "„%1” nie oznacza żadnego portu szeregowego.=\"%1\" names no serial port.",
    "Nie ma portu %1.=There is no port %1.",
    "Nie można otworzyć portu %1: %2.=Cannot open the port %1: %2.",
    "Nie można otworzyć portu %1: to nie jest port szeregowy.=Cannot open %1: it is not a serial port.",
    "Port %1 jest zajęty przez inny program.=%1 is busy: another program is using it.",
    "Port %1 jest zajęty: używa go program %2 (PID %3).=%1 is busy: the program %2 (PID %3) is using it.",
    "Port %1 jest zajęty: używa go proces o numerze PID %2.=%1 is busy: the process with PID %2 is using it.",
    "Brak uprawnień do portu %1: urządzenie należy do grupy %2, a to konto do niej nie należy. Dodaj konto do grupy poleceniem „sudo usermod -aG %2 $USER”, a potem wyloguj się i zaloguj ponownie.=No permission to open %1: the device belongs to the group %2, and this account is not in it. Add the account to the group with \"sudo usermod -aG %2 $USER\", then log out and log in again.",
    "Odbierz nowe=Download new",
    "Historia=History",
    "Urządzenie=Device",
    "Urządzenie: %1 — %2 rekordów wspólnych z odczytem z %3=Device: %1 — %2 records in common with the download of %3",
    "Urządzenie: %1 — nowe urządzenie w historii=Device: %1 — a new device in the history",
    "Urządzenie: %1 — ten odczyt jest już w historii=Device: %1 — this download is already in the history",
    "Urządzenie: %1 — odczyt zapisany jako kolejna wizyta, bez nowych rekordów=Device: %1 — recorded as another visit, no new records",
    "Historia nie została zaktualizowana: %1=The history was not updated: %1",
    "Historia niedostępna: %1=The history is not available: %1",
    "Odebrano tylko nowe rekordy: %1; odczytane strony: %2 z %3=Downloaded only the new records: %1; pages read: %2 of %3",
    "Odczyt pasuje do kilku urządzeń z historii. Na którym z nich oprzeć odbiór nowych rekordów?=The download fits several devices of the history. Which one should the new records be added to?",
    "Tego urządzenia nie ma jeszcze w historii. Podaj jego nazwę i miejsce (można je pominąć).=This device is not in the history yet. Give its name and site (both may be left empty).",
    "Odczyt pasuje do kilku urządzeń z historii. Wybierz urządzenie albo dodaj nowe.=The download fits several devices of the history. Choose the device or add a new one.",
    "Nazwa:=Name:",
    "Miejsce:=Site:",
    "Urządzenia z historii:=Devices in the history:",
    "Nowe urządzenie=New device",
    "Pomiń=Skip",
    "Nazwa „%1” należy już do innego urządzenia.=The name \"%1\" already belongs to another device.",
    "Ostatni odczyt=Last download",
    "Rekordy=Records",
    "Wszystkie rodzaje=All kinds",
    "&Eksport CSV=&Export CSV",
    "&Zapisz odczyt jako .zev=&Save download as .zev",
    "Nazwa=Name",
    "Miejsce=Site",
    "&Nadaj nazwę=Set &name",
    "To samo &urządzenie…=Same dev&ice…",
    "To ró&żne urządzenia…=Different de&vices…",
    "To samo urządzenie=Same device",
    "To różne urządzenia=Different devices",
    "%1 to to samo urządzenie co:=%1 is the same device as:",
    "%1 łączy urządzenia poniżej. Które z nich jest osobnym urządzeniem? Połączenie zostanie cofnięte, żaden odczyt "
    "nie zostanie usunięty.=%1 joins the devices below. Which of them is a device of its own? The join is taken back, "
    "no download is deleted.",
    "Połączone urządzenia:=Joined devices:",
    "W historii nie ma innego urządzenia.=The history holds no other device.",
    "To urządzenie nie jest połączone z żadnym innym.=This device is not joined with any other.",
    "Potwierdź &odczyt…=C&onfirm download…",
    "Potwierdź odczyt=Confirm download",
    "Do urządzenia %1 należy odczyt:=The device %1 holds the download:",
    "Odczyty odłożone na bok:=Downloads held aside:",
    "To urządzenie nie ma odczytów odłożonych na bok.=This device has no downloads held aside.",
    "Zmień &miejsce archiwum…=Change archive &location…",
    "Archiwum:=Archive:",
    "Miejsce archiwum historii=Location of the history archive",
    "Archiwum historii (*.sqlite)|*.sqlite=History archive (*.sqlite)|*.sqlite",
    "Nowe miejsce archiwum obowiązuje od następnego uruchomienia programu.=The new archive location applies from the next start of the program.",
    "Wczytywanie historii…=Loading the history…",
    "Historia nie zawiera jeszcze żadnego odczytu.=The history holds no download yet.",
    "Brak uprawnień do portu %1: urządzenie należy do użytkownika %2 i grupy %3, a to konto nie może go otwierać. Poproś administratora o dostęp.=No permission to open %1: the device belongs to the user %2 and the group %3, and this account may not open it. Ask the administrator for access.",
    // A device's history (session/history_table, zevlog history).
    "co najmniej %1 rekordów nadpisanych przed odczytem (między %2 a %3)=at least %1 records overwritten before they were read (between %2 and %3)",
    "nieznana liczba rekordów mogła zostać nadpisana przed odczytem (między %1 a %2)=an unknown number of records may have been overwritten before they were read (between %1 and %2)",
    "Data odczytu=Download date",
    "Rodzaj wiersza=Row kind",
    "Nie można zapisać ustawień w pliku %1.=Cannot write the settings to %1.",
    "Wersja=Version",
    "Odczyty=Downloads",
    "Pierwsze zdarzenie=First event",
    "Ostatnie zdarzenie=Last event",
    "Identyfikator=Identifier",
    "Pełny identyfikator=Full identifier",
    "Odczyt (UTC)=Taken (UTC)",
    "Strefa=Offset",
    "Port lub plik=Port or file",
    "Zakończenie=Ending",
    "Oznaczony=Flagged",
    "Przeniesione=Carried",
    "%1 rekordów przeniesionych z odczytu z %2=%1 records carried from the download of %2",
    "Ostatni odczyt: %1=Last download: %1",
    "tak=yes",
    "%1 z %2=%1 of %2",
    "pełny=complete",
    "niepełny=incomplete",
    "błąd komunikacji=communication error",
    "przerwany=cancelled",
    "port zniknął=port vanished",
    "import pliku=imported file",
    "Urządzenie %1 jest dalszym ciągiem urządzenia %2=The device %1 continues the device %2",
    "Urządzenia %1 i %2 to jedno urządzenie=The devices %1 and %2 are one device",
    "Urządzenia %1 i %2 to różne urządzenia=The devices %1 and %2 are different devices",
    "%1: już jest w historii (urządzenie %2)=%1: already in the history (device %2)",
    "%1: nowe urządzenie %2=%1: new device %2",
    "%1: pasuje do %2 urządzeń; zapisany pod urządzeniem %3, z którym ma najwięcej wspólnych rekordów (%4; --device NAZWA wskazuje urządzenie)=%1: matches %2 devices; kept under the device %3, with which it shares the most records (%4; --device NAME names the device)",
    "%1: urządzenie %2 — %3 rekordów wspólnych z historią=%1: device %2 — %3 records in common with its history",
    "%1: zapisany pod urządzeniem %2, choć jego rekordy przeczą historii tego urządzenia=%1: kept under the device %2, although its records contradict that device's history",
    "Urządzenie %1: %2, miejsce: %3=Device %1: %2, site: %3",
    "Odczyt %1 usunięty z historii=Download %1 removed from the history",
    "odłożony=held aside",
    "potwierdzony=confirmed",
    "Odczyt %1 potwierdzony: należy do historii urządzenia %2=Download %1 confirmed: it is part of the history of the device %2",
    "Odczyt %1 można potwierdzić tylko dla urządzenia, pod którym jest: %2=Download %1 can be confirmed only for the device it is listed under: %2",
    "nie wiadomo, gdzie trzymać historię: nie ustawiono XDG_DATA_HOME ani HOME (plik historii wskazuje --archive PLIK)=there is no place known for the history: neither XDG_DATA_HOME nor HOME is set (--archive FILE names the history file)",
    "Nie ma historii %1: nie zapisano w niej jeszcze żadnego odczytu=There is no history %1: no download has been kept in it yet",
    "Ten odczyt jest już w historii (urządzenie %1)=This download is already in the history (device %1)",
    "Odczyt pasuje do %1 urządzeń w historii; zapisany pod urządzeniem %2, z którym ma najwięcej wspólnych rekordów (%3; --device NAZWA wskazuje urządzenie)=The download matches %1 devices of the history; kept under the device %2, with which it shares the most records (%3; --device NAME names the device)",
    "Nowe urządzenie w historii: %1=New device in the history: %1",
    "Odczyt zapisany pod urządzeniem %1, choć jego rekordy przeczą historii tego urządzenia=The download was kept under the device %1, although its records contradict that device's history",
    "Urządzenie: %1=Device: %1",
    "Odczyt tylko nowych rekordów: %1 nowych, odczytano %2 stron=Only the new records were read: %1 new, %2 pages read",
    "Te parametry ma kilka urządzeń w historii (%1); --device NAZWA wybiera, którego ostatni odczyt uzupełnić=Several devices of the history have these parameters (%1); --device NAME chooses whose last download to build on",
    // Reading a log: the time and text filters, go to date, values out of range.
    "%1 (bez daty: %2)=%1 (undated: %2)",
    "Początek zakresu „%1” nie jest datą (RRRR-MM-DD albo RRRR-MM-DD GG:MM[:SS]).=The start of the range “%1” is not a date (YYYY-MM-DD or YYYY-MM-DD hh:mm[:ss]).",
    "Koniec zakresu „%1” nie jest datą (RRRR-MM-DD albo RRRR-MM-DD GG:MM[:SS]).=The end of the range “%1” is not a date (YYYY-MM-DD or YYYY-MM-DD hh:mm[:ss]).",
    "„%1” nie jest datą (RRRR-MM-DD albo RRRR-MM-DD GG:MM[:SS]).=“%1” is not a date (YYYY-MM-DD or YYYY-MM-DD hh:mm[:ss]).",
    "Żaden pokazany rekord nie jest z %1 ani wcześniejszy.=No record shown is from %1 or earlier.",
    "%1 %2; granice %3–%4 %2=%1 %2; limits %3–%4 %2",
    "%1 %2; dolna granica %3 %2=%1 %2; lower limit %3 %2",
    "%1 %2; górna granica %3 %2=%1 %2; upper limit %3 %2",
    // The summary ("Podsumowanie"): its sections and columns.
    "Podsumowanie=Summary",
    "Pozycja=Item",
    "Wartość=Value",
    "Rekordy bez daty=Undated records",
    "Pominięte przez zakres (bez daty)=Left out by the range (undated)",
    "Rekordy poza granicami=Records out of range",
    "Średni czas między awariami=Mean time between failures",
    "Rodzaje zdarzeń=Event kinds",
    "Rodzaj zdarzenia=Event kind",
    "Liczba=Count",
    "Pierwsze=First",
    "Ostatnie=Last",
    "bez daty=undated",
    "Zdarzenia według dni=Events by day",
    "Zdarzenia według miesięcy=Events by month",
    "Miesiąc=Month",
    "Wartości mierzone=Measured values",
    "Minimum=Minimum",
    "Kiedy minimum=Minimum at",
    "Maksimum=Maximum",
    "Kiedy maksimum=Maximum at",
    "Średnia=Mean",
    "Poza granicami=Out of range",
    "Granice=Limits",
    // The full export (.xlsx and .csv) and its summary sheet.
    "Nr rekordu w pamięci=No. in memory",
    "Kod zdarzenia=Event code",
    "Data i godzina=Date and time",
    "Średni czas między awariami [h]=Mean time between failures [h]",
    "Nie można utworzyć pliku tymczasowego eksportu: %1=Cannot create the export's temporary file: %1",
    "Nie można odczytać pliku tymczasowego eksportu: %1=Cannot read the export's temporary file: %1",
    "Nie można zbudować arkusza: %1=Cannot build the spreadsheet: %1",
    "%1: eksport pełny zapisuje pliki .xlsx albo .csv=%1: the full export writes .xlsx or .csv files",
    "Eksport pełny do pliku=Full export to a file",
    "Eksport &pełny…=&Full export…",
    "Arkusz kalkulacyjny (*.xlsx)|*.xlsx|Pliki CSV (*.csv)|*.csv=Spreadsheet (*.xlsx)|*.xlsx|CSV files (*.csv)|*.csv",
    // The Qt window's filter bar, go-to-date, the summary window and the limits dialog.
    "Od:=From:",
    "Do:=To:",
    "Szukaj:=Search:",
    "Początek zakresu=Beginning of the range",
    "Koniec zakresu=Until, the end of the range",
    "Szukany tekst=Find in the cells shown",
    "RRRR-MM-DD gg:mm=YYYY-MM-DD hh:mm",
    "Przejdź do daty…=Jump to date…",
    "Przejdź do daty=Jump to date",
    "Data i godzina (RRRR-MM-DD gg:mm):=Date and time (YYYY-MM-DD hh:mm):",
    "Granice wartości…=Value limits…",
    "Granice wartości=Value limits",
    "Po&dsumowanie=Su&mmary",
    "Dolna=Low",
    "Górna=High",
    "Puste pole: bez granicy z tej strony.=An empty field: no limit on that side.",
    "&Domyślne=&Defaults",
    "%1: „%2” nie jest liczbą (na przykład 11,4).=%1: “%2” is not a number (for example 11.4).",
    "%1: dolna granica jest większa niż górna.=%1: the low limit is above the high one.",
    // zev2log.exe reading a log: the filter bar's empty fields, the go-to-date question,
    // the limits dialog.
    "Najnowszy rekord z tej chwili lub wcześniejszy:=The newest record from this time or earlier:",
    "Dolna granica=Lower limit",
    "Górna granica=Upper limit",
    "Domyślne=Defaults",
    "%1: „%2” nie jest liczbą (najwyżej dwa miejsca po przecinku).=%1: “%2” is not a number (at most two decimals).",
    "%1: dolna granica jest większa od górnej.=%1: the lower limit is above the upper one.",
    // The chart window.
    "Wykres=Chart",
    "&Wykres=&Chart",
    "bez daty (nie na wykresie): %1=undated (not on the chart): %1",
    "Brak rekordów do pokazania=No records to show",
    "Żaden z rekordów nie ma poprawnej daty i godziny=None of the records has a valid date and time",
    // The service report (session/report): its head, the filter described, its file.
    "Raport serwisowy=Service report",
    "Utworzono %1=Created %1",
    "Plik=File",
    "wszystkie=all",
    "Zakres czasu=Time range",
    "od %1 do %2=from %1 to %2",
    "od %1=from %1",
    "do %1=up to %1",
    "bez ograniczeń=no limits",
    "Bez daty (poza zakresem)=Undated (left out by the range)",
    "Wyszukiwany tekst=Search text",
    "Podsumowanie pokazanych rekordów=Summary of the records shown",
    "Pokazane rekordy=Records shown",
    "Przebieg wartości i zdarzeń=Values and events over time",
    "Zapisz raport=Save the report",
    "Raport PDF (*.pdf)|*.pdf=PDF report (*.pdf)|*.pdf",
    "Raport HTML (*.html)|*.html=HTML report (*.html)|*.html",
    "Otworzyć raport %1?=Open the report %1?",
    "&Raport…=&Report…",
    "Raport…=Report…",
    "Eksport pełny…=Full export…",
    // A team's archive: sync, fleet queries, the folder exchange.
    "Ten program nie obsługuje serwera PostgreSQL=This program has no PostgreSQL support",
    "Obraz odczytu %1 nie zgadza się ze swoim SHA-256=The image of the download %1 does not match its SHA-256",
    "%1 jest dowiązaniem symbolicznym: folder wymiany musi być zwykłym folderem=%1 is a symbolic link: the exchange folder must be a plain folder",
    "%1 nie jest folderem=%1 is not a folder",
    "Nie można odczytać folderu %1: %2=Cannot read the folder %1: %2",
    "%1: pominięty: %2=%1: skipped: %2",
    "Nazwa i miejsce urządzenia nie mogą zawierać znaku NUL: %1=A device's name and site cannot contain a NUL character: %1",
    "Nazwa i miejsce urządzenia muszą być tekstem UTF-8: %1=A device's name and site must be UTF-8 text: %1",
    "Zapomnienie odczytu %1 nie podaje SHA-256 jego obrazu=The tombstone of download %1 names no SHA-256 of its image",
    "Zapomnienie odczytu %1 podaje SHA-256 innego obrazu niż ten odczyt ma=The tombstone of download %1 names the SHA-256 of another image than that download's",
    "Fakt %1 %2 jest już w archiwum z inną treścią=Fact %1 %2 is already in the archive with other content",
    "Pominięto %1 %2: %3=Skipped %1 %2: %3",
    "Pominięte fakty: %1 (zatrzymane z boku, pokazuje je zevlog history check)=Facts skipped: %1 (kept aside; zevlog history check lists them)",
    "pod nazwą faktu stoi dowiązanie symboliczne=a symbolic link stands under the fact's name",
    "urządzenia %1 nie ma w tym archiwum ani w folderze=device %1 is neither in this archive nor in the folder",
    "Odczyt %1 jest przypisany do urządzenia %2, któremu przeczy: odłożony na bok, poza historią urządzenia=Download %1 is filed under device %2, which it contradicts: kept aside, out of the device's history",
    "Odczyt %1 przyszedł przypisany do urządzenia %2, któremu przeczy jego tekst wersji=Download %1 arrived filed under device %2, which its version text contradicts",
    "Odczyt %1 przyszedł przypisany do urządzenia %2, któremu przeczą jego rekordy=Download %1 arrived filed under device %2, which its records contradict",
    "odczyty: %1 (obrazy: %2), urządzenia: %3, etykiety: %4, decyzje: %5, kontynuacje: %6, zapomniane odczyty: %7=downloads: %1 (images: %2), devices: %3, labels: %4, decisions: %5, continuations: %6, forgotten downloads: %7",
    "Do wysłania: %1=To send: %1",
    "Do pobrania: %1=To fetch: %1",
    "(bez nazwy)=(unnamed)",
    "Wysłano: %1=Sent: %1",
    "Pobrano: %1=Fetched: %1",
    "Urządzenia tego archiwum rozpoznane jako jedno z innym: %1=Devices of this archive found to be one with another: %1",
    "Zapisano w folderze: %1=Written to the folder: %1",
    "Wczytano z folderu: %1=Read from the folder: %1",
    "Średnia [V]=Mean [V]",
    "Suma [0,1 V]=Sum [0.1 V]",
    // The team's archive on a PostgreSQL server: connecting, the server's refusals.
    "Serwer archiwum przechowuje tekst tylko w UTF-8 bez znaku NUL: %1=The archive server keeps text only as UTF-8 without NUL: %1",
    "Połączenie z serwerem archiwum %1 zostało przerwane: %2=The connection to the archive server %1 was broken: %2",
    "Serwer archiwum %1 nie pozwala na to: %2=The archive server %1 does not allow this: %2",
    "Archiwum jest zajęte przez inne połączenia: %1=The archive is busy with other connections: %1",
    "Na serwerze %1 nie ma archiwum: zevlog history init-server --archive ADRES (jako właściciel bazy) je zakłada=There is no archive on the server %1: zevlog history init-server --archive ADDRESS (as the database's owner) sets it up",
    "Archiwum %1 ma starszy schemat (%2): zevlog history init-server --archive ADRES (jako właściciel bazy) je uaktualnia=The archive %1 has an older schema (%2): zevlog history init-server --archive ADDRESS (as the database's owner) brings it up to date",
    "Hasła nie podaje się w adresie serwera ani w wierszu poleceń: trzyma je plik haseł libpq (~/.pgpass albo plik wskazany przez PGPASSFILE) lub plik usług (~/.pg_service.conf albo PGSERVICEFILE; adres to wtedy nazwa usługi)=A password is not given in the server's address or on the command line: libpq's password file (~/.pgpass, or the file PGPASSFILE names) or its service file (~/.pg_service.conf or PGSERVICEFILE; the address is then the service's name) holds it",
    "Niepoprawny adres serwera archiwum: %1=Invalid archive server address: %1",
    "Nie wskazano miejsca archiwum historii=No place for the history archive was given",
    "Nie można połączyć się z serwerem archiwum %1: %2=Cannot connect to the archive server %1: %2",
    "Serwer archiwum %1 nie przyjął logowania (hasło z ~/.pgpass, PGPASSFILE lub pliku usług): %2=The archive server %1 refused the login (the password from ~/.pgpass, PGPASSFILE or the service file): %2",
    "Ta wersja programu nie łączy się z serwerem PostgreSQL: zevlog history export-archive FOLDER przenosi historię przez folder=This build of the program does not connect to a PostgreSQL server: zevlog history export-archive FOLDER moves the history through a folder",
    "W archiwum nie ma obrazu %1=The archive holds no image %1",
    "adres serwera: postgresql://serwer/baza=server address: postgresql://server/database",
    "Użyj &serwera=&Use server",
    "To nie jest adres serwera PostgreSQL (postgresql://… albo napis połączenia libpq).=This is not a PostgreSQL server address (postgresql://… or a libpq connection string).",
    "Archiwum na serwerze gotowe; rola zev_sync może czytać i dopisywać fakty=The archive on the server is ready; the role zev_sync may read and add facts",
};

}  // namespace

// The span views a constant array of string literals, so it and the views in it stay valid for the
// whole run of the program, whatever any Dictionary object does. The lines come as raw
// "Polish=English" text in UTF-8, not split and not upper-cased.
std::span<const std::string_view> BuiltInEnglishLines() { return kInternalTable; }

// The common first step of loading and of Reset: it drops the old contents, so that two
// dictionaries do not mix. Views that Translate returned from values_ are invalid afterwards. What
// it leaves is a dictionary that exists but has no lines, which is also the final state when a
// file cannot be opened.
void Dictionary::Fresh() {
  // Set before anything is read, so an empty or unreadable source still counts as a dictionary
  // that is there. Reset is the one caller here that turns it back to false.
  exists_ = true;
  // lines_ and values_ are filled together by AddLine and have to be emptied together; clearing
  // one alone would leave raw lines and lookups that describe different dictionaries.
  lines_.clear();
  values_.clear();
  // False is the right answer for a file, whatever language it holds. LoadBuiltInEnglish sets the
  // flag again after its own call of Fresh.
  english_ = false;
}

// Takes one line in UTF-8 without its line end and owns it. The line goes into lines_ in any case,
// in the order of the source, but into values_ only when it has a '='. Blank lines and remarks
// therefore survive in lines_ without affecting a lookup. Nothing is trimmed: "Zapisz =Save" gets
// a key with a trailing space, which a search for "Zapisz" does not find.
void Dictionary::AddLine(std::string line) {
  // The first '=' divides the line, so further ones belong to the value: "a=b=c" gives the key "A"
  // and the value "b=c". Searching for a single byte is sound in UTF-8, because the bytes of a
  // multi-byte character are all 0x80 or above and cannot be mistaken for '='.
  const auto eq = line.find('=');
  // A line without '=' has no value to offer; without this test eq + 1 would wrap round to 0, and
  // the whole line would be stored as the translation of itself.
  if (eq != std::string::npos) {
    // The key is stored in upper case and Translate folds its argument the same way, which is what
    // makes lookups ignore case. Of two lines with the same folded key the later wins, even when
    // its value is empty: after "Zapisz=Save" and "ZAPISZ=" the key counts as untranslated. When
    // '=' ends the line, eq + 1 equals the length, which substr accepts and answers with an empty
    // string.
    values_.insert_or_assign(Utf8ToUpper(std::string_view(line).substr(0, eq)), line.substr(eq + 1));
  }
  // Must stay after the split above: the move leaves the contents of line unspecified, so a key or
  // value cut from it afterwards could be anything.
  lines_.push_back(std::move(line));
}

// Feeds the table entries to AddLine directly and not through LoadFromBytes. The table is already
// UTF-8, which a conversion from Windows-1250 would garble, and some entries contain a '\n' as
// part of the message, at which LoadFromBytes would cut them in two.
void Dictionary::LoadBuiltInEnglish() {
  Fresh();
  // AddLine takes over the string it is given, while the table holds views of constant literals,
  // hence a copy for each entry.
  for (const std::string_view line : kInternalTable) AddLine(std::string(line));
  // Has to come after Fresh, which clears the flag. No other code here sets it, so a file with the
  // very same lines does not count as the built-in English.
  english_ = true;
}

// Replaces the dictionary with the lines of a Windows-1250 text already in memory. Input without
// any bytes gives a dictionary that exists and has no lines, and Translate then returns its keys.
// There is no failure to report: the conversion has a code point for each of the 256 byte values,
// and a line without '=' is simply kept as it is.
void Dictionary::LoadFromBytes(std::string_view cp1250) {
  // Runs before cp1250 is read, so the bytes passed in must not lie in this dictionary's own
  // lines_ or values_: clearing those would leave the view dangling.
  Fresh();
  // The whole text is converted once, ahead of the split, so what AddLine stores is UTF-8, as
  // Utf8ToUpper and the callers' keys expect. For example the byte 0xA3 (Ł) becomes the two bytes
  // 0xC5 0x81. CR, LF and '=' are ASCII and pass unchanged, so lines can be cut just as well after
  // the conversion.
  const std::string text = Cp1250ToUtf8(cp1250);
  // CR LF, a lone CR and a lone LF each end a line; text after the last line end is
  // a line of its own, an empty rest is not.
  std::size_t i = 0;
  // Each pass stores one line and consumes its line end, so i moves forward even on a blank line
  // and the loop comes to an end. Take "A=1\r\nB=2": the first pass stops at index 3, stores "A=1"
  // and moves to 5; the second stores "B=2" and ends at 8. Had the text ended after "\r\n", i
  // would equal the size at 5 and no empty line would follow.
  while (i < text.size()) {
    // Remembers where the line begins, since the inner loop moves i up to the line end or to the
    // end of the text. Two line ends in a row leave start equal to i, and a blank line is stored,
    // so positions in lines_ follow the line numbers of the file.
    const std::size_t start = i;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    // The line end is left out of the substring; a CR that stayed behind would become the last
    // character of the translation and show up in the message.
    AddLine(text.substr(start, i - start));
    // CR is tested before LF so that the pair CR LF is taken as one line end. In the opposite
    // order the CR alone would be consumed, the next pass would start on the LF, and a blank line
    // would appear after each line of a Windows file.
    if (i < text.size() && text[i] == '\r') ++i;
    // The bound is tested again because the step over CR may have reached the end of the text. LF
    // followed by CR is not a pair: the LF ends one line here, and the CR ends a blank one in the
    // next pass.
    if (i < text.size() && text[i] == '\n') ++i;
  }
}

// Chooses between the built-in table and a file whose name is given in UTF-8. On each of the three
// paths the previous contents are gone afterwards. Nothing is returned to the caller: a file that
// cannot be opened gives an empty dictionary, and the messages then appear in Polish.
void Dictionary::Load(std::string_view source) {
  // The comparison is exact, so "internal" is taken as a file name. A real file called INTERNAL in
  // the current folder has to be given with a path, such as "./INTERNAL".
  if (source == "INTERNAL") {
    LoadBuiltInEnglish();
    return;
  }
  // Going through std::u8string tells std::filesystem that the bytes are UTF-8. A path built from
  // plain char would be read on Windows in the system's code page, and a name with Polish letters
  // would point to another file. Binary mode hands over the bytes as stored, since LoadFromBytes
  // deals with the line ends itself and text mode on Windows would change them first.
  std::ifstream in(std::filesystem::path(std::u8string(source.begin(), source.end())), std::ios::binary);
  if (!in) {
    // Drops the earlier dictionary too, so the messages do not stay in the language chosen before.
    // exists_ remains true here, which sets this state apart from the one after Reset.
    Fresh();
    return;
  }
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function called bytes. Stream buffer iterators copy raw bytes, whereas
  // std::istream_iterator<char> would skip spaces and line ends by default and run the lines
  // together.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Calls Fresh itself, so no clearing is needed on this path. The view passed in stays valid for
  // the call, as bytes lives until the end of Load.
  LoadFromBytes(bytes);
}

// Returns to having no dictionary at all. Translate behaves as it does with an empty one and gives
// back its keys; the difference lies in exists_ alone.
void Dictionary::Reset() {
  Fresh();
  // Must follow Fresh, which sets exists_ to true; in the other order Reset would leave a
  // dictionary that claims to exist.
  exists_ = false;
}

// Looks up a whole message, not a part of it, ignoring the case of ASCII and Windows-1250 letters.
// With the built-in table "ZAPISZ" and "zapisz" both give "Save": the value comes as stored and
// does not follow the case of the key. The result is a view either of the caller's key or of
// values_, so it must not outlive the key's buffer, nor be kept across a load or a Reset.
std::string_view Dictionary::Translate(std::string_view key) const {
  // Saves the upper-case copy of the key when there is nothing to find, which is the usual state
  // of a program running in Polish; the result would be the same without it.
  if (values_.empty()) return key;
  // The key has to be folded by the same function that AddLine uses. A different folding on either
  // side would make lookups fail without any error, and the messages would fall back to Polish.
  const auto it = values_.find(Utf8ToUpper(key));
  // An empty value counts as no translation, so a line such as "Zapisz=" shows "Zapisz" and not a
  // blank button or message. The key is returned as the caller wrote it, not in its upper-case
  // form.
  if (it == values_.end() || it->second.empty()) return key;
  return it->second;
}

// Produces the finished message from a Text, that is a key, its arguments and the verbatim flag.
// Translation comes before the arguments are put in, because the dictionary knows the pattern with
// its "%1" and not the finished sentence. The arguments themselves are not translated, so file
// names and numbers appear as they were given.
std::string Dictionary::Show(const Text& text) const {
  // A verbatim text skips the lookup, so its key is shown even if the dictionary happens to hold
  // the same words; its arguments are still filled in below. The pattern is a view of text.key or
  // of the dictionary, and both last until the string is built.
  const std::string_view pattern = text.verbatim ? std::string_view(text.key) : Translate(text.key);
  // Without arguments the pattern is copied as it stands, and "%%" is not reduced either: "100%%"
  // stays "100%%" here, but becomes "100%" as soon as the text has an argument. A message without
  // arguments is therefore written with a single '%'.
  if (text.args.empty()) return std::string(pattern);
  // The explicit span selects the overload for stored strings and passes the arguments on without
  // copying them.
  return FormatText(pattern, std::span<const std::string>(text.args));
}

namespace {

// Replaces "%1" to "%9" by the arguments and "%%" by '%', for both FormatText overloads. It is a
// template because one passes an initializer_list of views and the other a span of strings; it
// needs just size(), begin() and elements that can be appended to a string. The pattern is read
// once from left to right and inserted text is not read again, so a file named "a%2b" passed as
// the first argument appears literally and does not pull in the second.
template <class Args>
std::string Format(std::string_view pattern, const Args& args) {
  std::string out;
  // The 32 bytes on top are a rough allowance for the arguments and no limit; the string grows
  // when they need more.
  out.reserve(pattern.size() + 32);
  // Working byte by byte is fine for UTF-8: '%' and the digits are ASCII, and bytes of multi-byte
  // characters cannot equal them, so Polish letters pass through whole.
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // The check for a following byte keeps pattern[i + 1] in range. A '%' at the very end has no
    // partner and is copied as an ordinary character.
    if (c == '%' && i + 1 < pattern.size()) {
      const char next = pattern[i + 1];
      // Tested before the digits so that the pair is used up together: "%%1" gives the text "%1"
      // and not a percent sign followed by the first argument.
      if (next == '%') {
        out.push_back('%');
        // Steps over the second '%'; the loop's own ++i then moves past the pair. Without this
        // step the second '%' could start a placeholder with the character after it.
        ++i;
        continue;
      }
      // One digit is the whole number, so "%10" is the first argument followed by "0", and nine
      // arguments are the most a pattern can reach. "%0" is no placeholder and stays in the text.
      if (next >= '1' && next <= '9') {
        // Placeholders count from 1 and arguments from 0: "%3" gives n = 2. The digit and not the
        // position decides, so "Page %2 could not be read from %1" takes the second argument
        // first, and "limits %3–%4 %2" can use again one that appeared earlier in its line.
        const auto n = static_cast<std::size_t>(next - '1');
        // A number beyond the arguments given is not an error: control falls through to the plain
        // copy below, and with two arguments "%3" stays visible as "%3". An argument that no
        // placeholder names is left out without notice.
        if (n < args.size()) {
          // Reached through begin() because std::initializer_list has no operator[]. The cast
          // gives the signed type that iterator arithmetic works with; n is at most 8, so nothing
          // can be lost in it.
          out.append(*(args.begin() + static_cast<std::ptrdiff_t>(n)));
          // Skips the digit, which would otherwise be printed after the argument: "%1" with "COM3"
          // would come out as "COM31".
          ++i;
          continue;
        }
      }
    }
    // Takes ordinary characters as well as a '%' that starts nothing known. In "50% z" the sign is
    // copied here, and the space after it follows in the next pass.
    out.push_back(c);
  }
  return out;
}

}  // namespace

// For arguments listed at the call. The views need to last only for the call, since the result is
// a string of its own. Nothing is translated here; the pattern is used as given. Unlike Show, it
// reduces "%%" to '%' even when the list is empty.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args) {
  return Format(pattern, args);
}

// For arguments already kept as strings, as in a Text; Show ends here. The rules for placeholders
// are those of the overload above, since both run the same Format.
std::string FormatText(std::string_view pattern, std::span<const std::string> args) { return Format(pattern, args); }

}  // namespace zev
