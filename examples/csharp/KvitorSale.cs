// Sends one sale to kvitor over HTTP and prints what became of it: C# with
// HttpClient and DataContractJsonSerializer, as in the .NET Framework 4.5
// and later (and mono).
//
//   mcs -r:System.Net.Http.dll -r:System.Runtime.Serialization.dll KvitorSale.cs
//   mono KvitorSale.exe --token-file kvitor.token till1-000123 "G;А;ХЛІБ;1;4.20;0;0;102" "I;ГОТІВКА;P;0;"
//
// The first argument after the options is the sale's key, made from the
// till's own number of the sale, so the same sale always goes under the same
// key and a new sale under a new one. Exit status as kvitor-send's: 0 carried
// out; 1 not carried out (nothing printed; mend the cause, then it is a new
// sale with a new key); 2 this program's own failure; 3 not over in time
// (run it again with the same key later: it never prints twice); 4 partly
// carried out or uncertain (never send it again; look at the tape first).
using System;
using System.Collections.Generic;
using System.IO;
using System.Net;
using System.Net.Http;
using System.Net.Http.Headers;
using System.Runtime.Serialization;
using System.Runtime.Serialization.Json;
using System.Text;
using System.Threading;
using System.Threading.Tasks;

namespace Kvitor.Examples
{
    [DataContract]
    public class Sale
    {
        [DataMember(Name = "lines")] public string[] Lines;
    }

    [DataContract]
    public class Outcome
    {
        [DataMember(Name = "verdict")] public string Verdict;
        [DataMember(Name = "carried_out")] public bool CarriedOut;
        [DataMember(Name = "printed")] public bool Printed;
        [DataMember(Name = "receipt_number")] public long? ReceiptNumber;
        [DataMember(Name = "failing_line")] public int? FailingLine;
        [DataMember(Name = "reason")] public string Reason;
        [DataMember(Name = "log")] public string[] Log;
    }

    // A job's record (200, 202) or a refusal (error, message): one type reads both.
    [DataContract]
    public class Answer
    {
        [DataMember(Name = "job")] public long Job;
        [DataMember(Name = "key")] public string Key;
        [DataMember(Name = "state")] public string State;
        [DataMember(Name = "waiting_for")] public string WaitingFor;
        [DataMember(Name = "location")] public string Location;
        [DataMember(Name = "replayed")] public bool Replayed;
        [DataMember(Name = "outcome")] public Outcome Outcome;
        [DataMember(Name = "error")] public string Error;
        [DataMember(Name = "message")] public string Message;
    }

    public static class KvitorSale
    {
        const int CarriedOut = 0, NotCarriedOut = 1, OwnFailure = 2, NotOver = 3, PartlyOrUncertain = 4;

        static T FromJson<T>(string text)
        {
            var reader = new DataContractJsonSerializer(typeof(T));
            using (var stream = new MemoryStream(Encoding.UTF8.GetBytes(text)))
                return (T)reader.ReadObject(stream);
        }

        static string ToJson<T>(T value)
        {
            var writer = new DataContractJsonSerializer(typeof(T));
            using (var stream = new MemoryStream()) {
                writer.WriteObject(stream, value);
                return Encoding.UTF8.GetString(stream.ToArray());
            }
        }

        static int Tell(Answer record)
        {
            Outcome o = record.Outcome;
            string receipt = o.Printed && o.ReceiptNumber.HasValue ? string.Format("receipt {0:D7} printed", o.ReceiptNumber.Value)
                           : o.Printed ? "receipt printed" : "no receipt printed";
            Console.WriteLine("job {0}, key {1}: {2}, {3}{4}", record.Job, record.Key, o.Verdict, receipt,
                              record.Replayed ? " (told again: the key was known)" : "");
            if (!string.IsNullOrEmpty(o.Reason))
                Console.WriteLine("  " + o.Reason);
            foreach (string line in o.Log ?? new string[0])
                Console.WriteLine("  " + line);
            if (o.Verdict == "carried_out")
                return CarriedOut;
            if (o.Verdict == "not_carried_out") {
                Console.WriteLine("not carried out: mend the cause; sending it again is a new sale with a new key");
                return NotCarriedOut;
            }
            Console.WriteLine("never send this sale again: look at the printer's tape first");
            return PartlyOrUncertain;
        }

        static TimeSpan RetryAfter(HttpResponseMessage answer)
        {
            TimeSpan? after = answer.Headers.RetryAfter == null ? null : answer.Headers.RetryAfter.Delta;
            if (!after.HasValue)
                return TimeSpan.FromSeconds(1);
            return after.Value > TimeSpan.FromSeconds(60) ? TimeSpan.FromSeconds(60) : after.Value;
        }

        static async Task<int> Send(Uri baseUri, string token, string key, string[] lines, int wait, TimeSpan timeout,
                                    TimeSpan giveUp)
        {
            var client = new HttpClient { Timeout = Timeout.InfiniteTimeSpan };
            client.DefaultRequestHeaders.Authorization = new AuthenticationHeaderValue("Bearer", token);
            client.DefaultRequestHeaders.ExpectContinue = false;
            string body = ToJson(new Sale { Lines = lines });
            DateTime end = DateTime.UtcNow + giveUp;
            Uri location = null;

            // The one rule: this sale goes under this key on every attempt.
            // After a time-out or a lost connection the first attempt may well
            // have printed (kvitor took it, the answer did not come back);
            // kvitor knows the key and answers the first job's outcome instead
            // of printing again. A new key would make it a second sale: a second
            // receipt. So a new key is made only for a new sale, never here.
            while (DateTime.UtcNow < end) {
                HttpResponseMessage answer;
                string text;
                try {
                    using (var cancel = new CancellationTokenSource(timeout)) {
                        HttpRequestMessage request;
                        if (location == null) {
                            request = new HttpRequestMessage(HttpMethod.Post, new Uri(baseUri, "/jobs?wait=" + wait));
                            request.Headers.TryAddWithoutValidation("Idempotency-Key", key);
                            request.Content = new StringContent(body, Encoding.UTF8, "application/json");
                        } else {
                            request = new HttpRequestMessage(HttpMethod.Get, location);
                        }
                        answer = await client.SendAsync(request, cancel.Token);
                        text = await answer.Content.ReadAsStringAsync();
                    }
                } catch (Exception lost) when (lost is HttpRequestException || lost is TaskCanceledException ||
                                               lost is OperationCanceledException || lost is IOException ||
                                               lost is WebException) {
                    // No answer: it may or may not have been taken. Ask again
                    // the same way (the same key, or the job's own address).
                    Console.WriteLine("no answer ({0}): asking again under the same key",
                                      lost is TaskCanceledException ? "timed out" : lost.Message);
                    await Task.Delay(TimeSpan.FromSeconds(1));
                    continue;
                }
                Answer record;
                try {
                    record = FromJson<Answer>(text);
                } catch (SerializationException) {
                    record = new Answer { Error = "http_" + (int)answer.StatusCode, Message = text };
                }
                int status = (int)answer.StatusCode;
                if (status == 200)
                    return Tell(record);
                if (status == 202) {
                    // Taken and not over (the printer busy or silent, the operator
                    // asked): ask the job's address, never send it again.
                    string at = answer.Headers.Location != null ? answer.Headers.Location.OriginalString : record.Location;
                    location = new Uri(baseUri, at);
                    Console.WriteLine("job {0} {1}{2}", record.Job, record.State,
                                      record.WaitingFor != null ? ", waiting for the " + record.WaitingFor : "");
                    await Task.Delay(RetryAfter(answer));
                    continue;
                }
                if (status == 429 || status == 503) {
                    // Not taken now (kvitor busy, its queue full, rate limited, its
                    // key journal not writable): nothing printed; the same key again
                    // after Retry-After (1 s when it gives none).
                    Console.WriteLine("kvitor says {0} {1}: asking again under the same key in {2} s", status,
                                      record.Error, RetryAfter(answer).TotalSeconds);
                    await Task.Delay(RetryAfter(answer));
                    continue;
                }
                // Any other refusal: nothing reached the printer (a bad token, a
                // bad line, the key used for another job); trying again would not help.
                Console.WriteLine("refused ({0} {1}): {2}", status, record.Error, record.Message);
                return status == 401 ? OwnFailure : NotCarriedOut;
            }
            Console.WriteLine("no outcome in time: run this again with the same key {0} later (it never prints twice)", key);
            return NotOver;
        }

        public static int Main(string[] args)
        {
            string url = "http://127.0.0.1:8780", tokenFile = null;
            int wait = 30;
            double timeoutSeconds = 0, giveUpSeconds = 120;
            var rest = new List<string>();
            for (int i = 0; i < args.Length; ++i) {
                string a = args[i];
                bool hasValue = i + 1 < args.Length;
                if (a == "--url" && hasValue) url = args[++i];
                else if (a == "--token-file" && hasValue) tokenFile = args[++i];
                else if (a == "--wait" && hasValue) wait = int.Parse(args[++i]);
                else if (a == "--timeout" && hasValue) timeoutSeconds = double.Parse(args[++i], System.Globalization.CultureInfo.InvariantCulture);
                else if (a == "--give-up" && hasValue) giveUpSeconds = double.Parse(args[++i], System.Globalization.CultureInfo.InvariantCulture);
                else rest.Add(a);
            }
            if (tokenFile == null || rest.Count < 2) {
                Console.Error.WriteLine("usage: KvitorSale.exe [--url URL] --token-file FILE [--wait S] [--timeout S] [--give-up S] KEY LINE...");
                return OwnFailure;
            }
            string token;
            try {
                token = File.ReadAllText(tokenFile, Encoding.ASCII).Trim();
            } catch (Exception e) when (e is IOException || e is UnauthorizedAccessException) {
                Console.Error.WriteLine("cannot read the token: " + e.Message);
                return OwnFailure;
            }
            TimeSpan timeout = TimeSpan.FromSeconds(timeoutSeconds > 0 ? timeoutSeconds : wait + 5);
            return Send(new Uri(url), token, rest[0], rest.GetRange(1, rest.Count - 1).ToArray(), wait, timeout,
                        TimeSpan.FromSeconds(giveUpSeconds)).GetAwaiter().GetResult();
        }
    }
}
